/*
 * Turns the KEY=value lines of an os-release file into a map. readOsRelease takes the first of its
 * two files that opens and hands the text to parseOsRelease, which trims and filters each line and
 * has shellValue undo the quoting after the first '='. A line that fails a check is dropped alone;
 * the others still count.
 */
#include "platform/OsRelease.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace kv::platform {

namespace {

bool isSpace(char c) {
  // '\r' is included so that lines ending in "\r\n" lose it when trimmed.
  return c == ' ' || c == '\t' || c == '\r';
}

// No space is allowed, so `A =b` is dropped.
bool validKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The value of one assignment as the shell would read it; none for an unterminated quote.
std::optional<std::string> shellValue(std::string_view raw) {
  // Quoted and bare pieces join without a gap: `a"b c"d` gives `ab cd`.
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '"') {
      ++i;
      for (;; ++i) {
        if (i >= raw.size()) return std::nullopt;
        if (raw[i] == '"') break;
        // Inside double quotes a backslash escapes only these.
        if (raw[i] == '\\' && i + 1 < raw.size() &&
            std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos)
          ++i;
        out += raw[i];
      }
      ++i;
    } else if (c == '\'') {
      // Single quotes know no escapes; a backslash in them is kept.
      const auto end = raw.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(raw.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\' && i + 1 < raw.size()) {
      out += raw[i + 1];
      i += 2;
    } else if (isSpace(c) || c == '#') {
      break;  // the rest is white space or a comment
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Moved on before the checks below, whose `continue` would otherwise repeat this line forever.
    start = end + 1;
    while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || !validKey(line.substr(0, eq))) continue;
    // A later assignment to the same key replaces the earlier one.
    if (auto value = shellValue(line.substr(eq + 1))) out[std::string(line.substr(0, eq))] = std::move(*value);
  }
  return out;
}

std::map<std::string, std::string> readOsRelease(const std::filesystem::path& etc,
                                                 const std::filesystem::path& usrLib) {
  for (const auto& file : {etc, usrLib}) {
    std::ifstream in(file);
    // Only a failure to open leads to the second file; a first file without assignments gives an
    // empty map.
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return parseOsRelease(text.str());
  }
  return {};
}

}  // namespace kv::platform
