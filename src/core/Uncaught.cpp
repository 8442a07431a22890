/*
 * Funnels errors that nobody catches into one process-wide handler, or to standard error while
 * none is set. Detached coroutines, the event loop and std::terminate all end in the three-text
 * reportUncaught().
 */
#include "core/Uncaught.h"

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/Errors.h"

namespace kv {

namespace {
std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}
UncaughtHandler& handlerSlot() {
  static UncaughtHandler h;
  return h;
}
}  // namespace

void setUncaughtHandler(UncaughtHandler handler) {
  std::lock_guard lock(handlerMutex());
  handlerSlot() = std::move(handler);
}

void reportUncaught(std::string_view source, std::string_view error, std::string_view stack) {
  UncaughtHandler h;
  {
    std::lock_guard lock(handlerMutex());
    // Copied under the lock but called outside it, so a handler may itself report or replace the
    // handler without a deadlock.
    h = handlerSlot();
  }
  if (h) {
    h(source, error, stack);
    return;
  }
  std::string text = std::string(source) + " [ERR] " + std::string(error);
  if (!stack.empty()) text += "\n" + std::string(stack);
  std::fprintf(stderr, "%s\n", text.c_str());
}

void reportUncaught(std::string_view source, const std::exception_ptr& error) {
  reportUncaught(source, errorText(error));
}

void spawnGuarded(const asio::any_io_executor& executor, asio::awaitable<void> work) {
  asio::co_spawn(executor, std::move(work), [](std::exception_ptr e) {
    if (e) reportUncaught("Uncaught", e);
  });
}

void runReportingUncaught(asio::io_context& loop) {
  while (true) {
    try {
      // After an exception run() can be called again without restart(), and it continues with the
      // handlers still queued.
      loop.run();
      return;
    } catch (...) {
      reportUncaught("Uncaught", std::current_exception());
    }
  }
}

void installTerminateHandler() {
  std::set_terminate([] {
    if (auto e = std::current_exception()) {
      reportUncaught("Uncaught", e);
    } else {
      reportUncaught("Uncaught", "std::terminate called without an active exception");
    }
    // A terminate handler must not return, so the process ends here after the report.
    std::abort();
  });
}

}  // namespace kv
