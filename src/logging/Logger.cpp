/*
 * Builds tagged log lines and appends them to whichever sink is current at the time of the call.
 * The error overloads reduce their argument to text, join it to the message and go through log,
 * while section formats its own line because it has no level.
 */
#include "logging/Logger.h"

#include "core/Errors.h"
#include "logging/LocalTime.h"
#include "logging/LogSink.h"

namespace kv {

std::string Logger::buildLine(LogLevel level, std::string_view message) const {
  const auto label = styleOf(level).label;
  std::string line;
  // Sized exactly to avoid regrowth: tag "App" with a five-character message needs 12 + 1 + 3 + 2
  // + 3 + 2 + 5 = 28.
  line.reserve(12 + 1 + tag_.size() + 2 + label.size() + 2 + message.size());
  appendLogTime(line, Clock::instance().now());
  line += ' ';
  line += tag_;
  line += " [";
  line += label;
  line += "] ";
  line += message;
  return line;
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

void Logger::log(LogLevel level, std::string_view message) const {
  logSink().append(buildLine(level, message));
}

void Logger::error(std::string_view message, std::string_view errorText) const {
  std::string m(message);
  m += ": ";
  // Only the error text is escaped; the message is logged as given.
  m += oneLine(errorText);
  log(LogLevel::error, m);
}

void Logger::error(std::string_view message, const std::exception& e) const {
  error(message, errorText(e));
}

void Logger::error(std::string_view message, const std::exception_ptr& e) const {
  if (!e) {
    log(LogLevel::error, message);
    return;
  }
  error(message, errorText(e));
}

void Logger::section(std::string_view title) const {
  std::string line;
  appendLogTime(line, Clock::instance().now());
  line += " --- ";
  line += tag_;
  line += ": ";
  line += title;
  line += " ---";
  logSink().append(std::move(line));
}

}  // namespace kv
