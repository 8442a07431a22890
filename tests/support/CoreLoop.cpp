/*
 * Runs the runtime's event loop in the calling thread; drainLoop() and runCore() both call
 * restart() first, since a stopped io_context runs nothing until then.
 */
#include "support/CoreLoop.h"

namespace kv::test {

VirtualTime::VirtualTime(WallTime start) {
  Clock::instance().useVirtual(Runtime::instance().loop(), start);
}

VirtualTime::~VirtualTime() {
  drainLoop();
  Clock::instance().useReal();
}

void drainLoop() {
  auto& loop = Runtime::instance().loop();
  loop.restart();
  loop.poll();
}

void runCore(boost::asio::awaitable<void> work) {
  auto& loop = Runtime::instance().loop();
  std::exception_ptr error;
  bool done = false;
  boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  loop.restart();
  // run_one() returns 0 once the loop is stopped or out of work, which ends the wait for an
  // unfinished coroutine.
  while (!done && loop.run_one() > 0) {
  }
  if (!done) throw std::runtime_error("coroutine did not complete: it waits for something nobody drives");
  if (error) std::rethrow_exception(error);
}

}  // namespace kv::test
