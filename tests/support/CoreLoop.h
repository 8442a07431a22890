#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <optional>

#include "core/Clock.h"
#include "core/Runtime.h"

namespace kv::test {

// Puts the core clock in virtual mode on the runtime's loop, run by the test's own thread.
// Restores real time when destroyed.
class VirtualTime {
 public:
  explicit VirtualTime(WallTime start = WallTime{} + std::chrono::hours(24 * 365 * 55));
  ~VirtualTime();
  void advance(Duration d) { Clock::instance().advance(d); }
};

// Runs ready work on the core loop until nothing is ready.
void drainLoop();

// Runs `work` on the core loop (in the calling thread) until it completes, driving virtual time
// forward only when the test asks; rethrows what `work` throws.
template <class T>
T runCore(boost::asio::awaitable<T> work) {
  auto& loop = Runtime::instance().loop();
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) result.emplace(std::move(v));
    done = true;
  });
  loop.restart();
  while (!done && loop.run_one() > 0) {
  }
  if (!done) throw std::runtime_error("coroutine did not complete: it waits for something nobody drives");
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

void runCore(boost::asio::awaitable<void> work);

}  // namespace kv::test
