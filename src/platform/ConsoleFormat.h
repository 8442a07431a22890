#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WebView.h"

namespace kv::platform {

// One argument of a page's console call, in the forms the page's relay gave for it.
struct ConsoleArgument {
  std::string text;       // shown on its own and for %o and %O: strings as they are, other values inspected
  std::string asString;   // for %s
  std::string asInteger;  // for %d and %i: parseInt(value, 10) as the page prints it ("NaN" for none)
  std::string asFloat;    // for %f: parseFloat(value) as the page prints it
};

// The text of a console call as browsers show it. When `format` is set (the first argument is a
// string), the first argument's directives take the next arguments in turn: %s, %d, %i, %f, %o, %O
// and %c (styling, which shows nothing); %% is a percent sign; a directive with no argument left and
// any other % sequence stay as written. The arguments left are appended, separated by spaces.
std::string formatConsoleMessage(const std::vector<ConsoleArgument>& args, bool format);

struct ConsoleMessage {
  ConsoleLevel level = ConsoleLevel::log;
  std::string text;
};

// A message of the page's console relay, as JSON: {"level", "format", "args": [{"t", "s", "i", "f"}],
// "stack"}. Any page script can post to the relay's handler, so every part is optional and a part of
// the wrong kind counts as missing; nothing (no value) when the message is not a JSON object.
std::optional<ConsoleMessage> parseConsoleMessage(std::string_view json);

}  // namespace kv::platform
