/*
 * Turns an uncaught error into a log entry and gives it to the current sink, with an optional echo
 * to the real console. The handler set by installErrorHooks leads into captureError, which
 * swallows exceptions so that reporting an error cannot raise another.
 */
#include "logging/ErrorHook.h"

#include <unistd.h>

#include <string>

#include "core/Uncaught.h"
#include "logging/ConsoleCapture.h"
#include "logging/LocalTime.h"
#include "logging/LogSink.h"
#include "logging/Logger.h"

namespace kv {

void captureError(std::string_view source, std::string_view error, std::string_view stack, bool echo) {
  try {
    std::string stackPart;
    if (!stack.empty()) {
      stackPart = "\n";
      stackPart += stack;
    }
    // Only the error text is flattened by oneLine; the stack keeps its line breaks.
    std::string body = std::string(source) + " [ERR] " + oneLine(error) + stackPart;
    const std::string line = formatLogTime(Clock::instance().now()) + " " + body;
    auto& sink = logSink();
    // Append comes first: LogFileSink's errorCaptured checks whether this thread's last appended
    // line was dropped.
    sink.append(line);
    sink.errorCaptured(line);
    if (echo) {
      // To the real console, past the console hook, so it is not captured a second time.
      const std::string out = "✗ " + body + "\n";
      [[maybe_unused]] auto n = ::write(realStdout(), out.data(), out.size());
    }
  } catch (...) {
  }
}

void installLogHooks() {
  installErrorHooks();
  installConsoleCapture();
}

void installErrorHooks() {
  setUncaughtHandler([](std::string_view source, std::string_view error, std::string_view stack) {
    captureError(source, error, stack, true);
  });
  installTerminateHandler();
}

}  // namespace kv
