/*
 * Holds the checks and derivations for HTTP requests and answers that need no connection: which
 * requests may be sent, how bodies are typed, what length an answer announces and how part files
 * are named. The functions keep no state and work from their arguments. checkRequest reports by
 * throwing, while the readers of answer headers return false or no value when the header is
 * missing or does not fit.
 */
#include "core/http/HttpRules.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Text.h"
#include "core/http/HttpError.h"

namespace kv {

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // strchr also finds the NUL that ends the set, so a NUL character has to be ruled out first.
    const bool ok = isAsciiAlpha(c) || isAsciiDigit(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

void checkRequest(const HttpRequest& r) {
  if (!isToken(r.method)) throw HttpTransportError(HttpFailureKind::other, "Invalid HTTP method \"" + r.method + "\"");
  for (const auto& [name, value] : r.headers) {
    // CR or LF in a value would end the header line early and make the rest a line of its own.
    if (!isToken(name) || value.find_first_of("\r\n") != std::string::npos || value.find('\0') != std::string::npos) {
      throw HttpTransportError(HttpFailureKind::other, "Invalid HTTP header \"" + name + "\"");
    }
  }
  if (r.responseType == HttpResponseType::file && r.destination.empty()) {
    throw HttpTransportError(HttpFailureKind::other, "A download to a file needs a destination");
  }
}

bool announcesJson(const nlohmann::ordered_json& body) {
  if (body.is_object() || body.is_string()) return true;
  return body.is_array() && !body.empty() &&
         std::all_of(body.begin(), body.end(), [](const auto& item) { return item.is_object(); });
}

std::string_view trimHeaderValue(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isJsonType(const HttpHeaders& headers) {
  const auto type = findHeader(headers, "Content-Type");
  if (!type) return false;
  // Parameters are cut off first: "application/problem+json; charset=utf-8" is judged as
  // "application/problem+json". Without a semicolon, find gives npos and substr keeps the whole
  // value.
  const std::string media = lowerAscii(trimHeaderValue(std::string_view(*type).substr(0, type->find(';'))));
  return media == "application/json" || media == "text/json" ||
         (media.size() > 5 && media.compare(media.size() - 5, 5, "+json") == 0);
}

std::optional<std::uint64_t> expectedLength(const HttpHeaders& headers) {
  if (auto enc = findHeader(headers, "Content-Encoding"); enc && lowerAscii(trimHeaderValue(*enc)) != "identity") {
    return std::nullopt;
  }
  const auto len = findHeader(headers, "Content-Length");
  if (!len) return std::nullopt;
  const std::string_view text = trimHeaderValue(*len);
  // stoull alone would take "-1" or "12abc"; the digit check turns both away.
  if (text.empty() || !std::all_of(text.begin(), text.end(), isAsciiDigit)) return std::nullopt;
  try {
    return std::stoull(std::string(text));
  } catch (const std::exception&) {
    return std::nullopt;  // beyond 64 bits
  }
}

namespace {
constexpr std::string_view kPartInfix = ".part-";
constexpr std::size_t kPartRandomLength = 6;
}  // namespace

std::string partFileTemplate(const std::filesystem::path& destination) {
  return destination.string() + std::string(kPartInfix) + std::string(kPartRandomLength, 'X');
}

bool isPartFileName(std::string_view name, const std::filesystem::path& destination) {
  const std::string stem = destination.filename().string() + std::string(kPartInfix);
  // A destination without a file name, such as "dir/", has no part files.
  if (stem.size() == kPartInfix.size()) return false;
  // For "a.zip" the stem "a.zip.part-" has 11 characters, so a match has exactly 17.
  if (name.size() != stem.size() + kPartRandomLength || name.substr(0, stem.size()) != stem) return false;
  const auto random = name.substr(stem.size());
  return std::all_of(random.begin(), random.end(), [](char c) { return isAsciiAlpha(c) || isAsciiDigit(c); });
}

}  // namespace kv
