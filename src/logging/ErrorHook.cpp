#include "logging/ErrorHook.h"

#include <unistd.h>

#include <string>

#include "core/Uncaught.h"
#include "logging/LocalTime.h"
#include "logging/LogSink.h"

namespace kv {

void captureError(std::string_view source, std::string_view error, std::string_view stack, bool echo) {
  try {
    std::string stackPart;
    if (!stack.empty()) {
      stackPart = "\n";
      stackPart += stack;
    }
    std::string body = std::string(source) + " [ERR] " + std::string(error) + stackPart;
    logSink().append(formatLogTime(Clock::instance().now()) + " " + body);
    if (echo) {
      // Straight to the descriptor so the console hook does not capture it a second time.
      const std::string out = "✗ " + body + "\n";
      [[maybe_unused]] auto n = ::write(STDOUT_FILENO, out.data(), out.size());
    }
  } catch (...) {
  }
}

void installErrorHooks() {
  setUncaughtHandler([](std::string_view source, std::string_view error, std::string_view stack) {
    captureError(source, error, stack, true);
  });
  installTerminateHandler();
}

}  // namespace kv
