/*
 * Rebuilds the line a browser console would show from the JSON a page posts. parseConsoleMessage
 * reads the parts leniently, replacing missing or wrong ones with defaults, and hands the
 * arguments to formatConsoleMessage. A stack, if there is one, follows on a new line.
 */
#include "platform/ConsoleFormat.h"

#include "core/JsonParse.h"

namespace kv::platform {

std::string formatConsoleMessage(const std::vector<ConsoleArgument>& args, bool format) {
  std::string out;
  // Index of the next unused argument, shared by the directives and the loop that appends the
  // rest. With the texts "%s is %d", "x", "5" and "z", the directives use up to index 2 and the
  // loop adds " z", giving "x is 5 z".
  size_t next = 0;
  if (format && !args.empty()) {
    const std::string& f = args.front().text;
    next = 1;
    for (size_t i = 0; i < f.size(); ++i) {
      // A percent sign at the very end has no letter after it and is copied like other text.
      if (f[i] != '%' || i + 1 == f.size()) {
        out += f[i];
        continue;
      }
      const char d = f[i + 1];
      if (d == '%') {
        out += '%';
        ++i;
        continue;
      }
      const bool known = d == 's' || d == 'd' || d == 'i' || d == 'f' || d == 'o' || d == 'O' || d == 'c';
      // Only the percent sign is written here; the next round copies the letter, so "%q" comes out
      // unchanged.
      if (!known || next == args.size()) {
        out += f[i];
        continue;
      }
      // The argument is consumed before the letter is looked at, so %c uses one up while adding
      // nothing.
      const ConsoleArgument& a = args[next++];
      ++i;
      if (d == 's') out += a.asString;
      if (d == 'd' || d == 'i') out += a.asInteger;
      if (d == 'f') out += a.asFloat;
      if (d == 'o' || d == 'O') out += a.text;
    }
  }
  for (; next < args.size(); ++next) {
    // No space goes before the very first argument; after a format text, next is at least 1 and
    // each leftover gets one.
    if (next > 0) out += ' ';
    out += args[next].text;
  }
  return out;
}

namespace {

std::string textOf(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ConsoleLevel levelOf(const std::string& name) {
  if (name == "error") return ConsoleLevel::error;
  if (name == "warn") return ConsoleLevel::warn;
  if (name == "info") return ConsoleLevel::info;
  if (name == "debug") return ConsoleLevel::debug;
  return ConsoleLevel::log;
}

}  // namespace

std::optional<ConsoleMessage> parseConsoleMessage(std::string_view json) {
  const auto message = parseOrderedJson(json);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  std::vector<ConsoleArgument> args;
  if (auto it = message.find("args"); it != message.end() && it->is_array()) {
    for (const auto& a : *it) {
      if (!a.is_object()) {
        // A bare value such as 5 is shown as its JSON text, and as NaN for the number directives.
        args.push_back({a.dump(), a.dump(), "NaN", "NaN"});
        continue;
      }
      args.push_back({textOf(a, "t"), textOf(a, "s"), textOf(a, "i"), textOf(a, "f")});
    }
  }
  auto format = message.find("format");
  const bool formatted = format != message.end() && format->is_boolean() && format->get<bool>();
  ConsoleMessage out{levelOf(textOf(message, "level")), formatConsoleMessage(args, formatted)};
  if (const auto stack = textOf(message, "stack"); !stack.empty()) out.text += "\n" + stack;
  return out;
}

}  // namespace kv::platform
