#pragma once
#include <exception>
#include <string>
#include <string_view>

#include "logging/LogLevel.h"

namespace kv {

// `text` with its line breaks written as "\\n" and "\\r": a value from a page (an action, an address,
// console text, an error about them) cannot start a forged line of its own.
std::string oneLine(std::string_view text);

// A module's tagged logger. Every call becomes one line "HH:MM:SS.mmm Tag [LBL] message" in the
// log sink; nothing is filtered and nothing goes to the console.
class Logger {
 public:
  constexpr explicit Logger(std::string_view tag) : tag_(tag) {}

  std::string_view tag() const { return tag_; }

  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void success(std::string_view message) const { log(LogLevel::success, message); }
  void warn(std::string_view message) const { log(LogLevel::warn, message); }

  // With an error value the line reads message + ": " + the error's text.
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void error(std::string_view message, std::string_view errorText) const;
  void error(std::string_view message, const std::exception& e) const;
  void error(std::string_view message, const std::exception_ptr& e) const;  // null: no suffix

  // "--- Tag: title ---", without a level.
  void section(std::string_view title) const;

  // The line a call would write at this moment (used by tests and by the hooks).
  std::string buildLine(LogLevel level, std::string_view message) const;

 private:
  std::string_view tag_;
};

}  // namespace kv
