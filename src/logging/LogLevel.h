#pragma once
#include <array>
#include <string_view>

namespace kv {

enum class LogLevel { debug, info, success, warn, error };

// Display attributes of a level. Only the label enters a log line.
struct LogLevelStyle {
  std::string_view label;  // always three characters
  std::string_view symbol;
  std::string_view colour;  // ANSI foreground sequence
};

const LogLevelStyle& styleOf(LogLevel level);

}  // namespace kv
