#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "core/Clock.h"

namespace kv {

// A one-shot, restartable timer on the core loop that follows the core clock. Starting it again
// replaces the pending shot; destroying it cancels it.
class Timer {
 public:
  explicit Timer(asio::any_io_executor executor);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start(Duration after, std::function<void()> fire);
  void cancel();
  bool active() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Suspends the calling coroutine for `d` of core-clock time.
asio::awaitable<void> sleepFor(Duration d);

}  // namespace kv
