#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// Only a pointer to the loop is kept: the full io_context stays out of the many files that ask
// for the time.
namespace boost::asio {
class io_context;
}

namespace kv {

namespace asio = boost::asio;

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The one source of "now" and the driver of every timer. In virtual mode (tests) time stands still
// until advance() moves it, firing due timers in order on the calling thread.
class Clock {
 public:
  static Clock& instance();

  WallTime now() const;
  MonoTime monotonic() const;
  bool isVirtual() const { return virtual_; }

  // Virtual mode: `loop` is drained after every timer that fires, so work the timer posts runs
  // at the timer's instant, before later timers.
  void useVirtual(asio::io_context& loop, WallTime start);
  void useReal();
  void advance(Duration by);

  // Timer registry for virtual mode; used by Timer only.
  using Callback = std::function<void()>;
  std::uint64_t schedule(Duration after, Callback fire);
  void unschedule(std::uint64_t id);

 private:
  void drain();

  bool virtual_ = false;
  asio::io_context* loop_ = nullptr;
  WallTime start_{};
  Duration offset_{};
  std::uint64_t nextId_ = 1;
  // Ordered by due time, then by scheduling order.
  std::map<std::pair<Duration, std::uint64_t>, Callback> due_;
};

}  // namespace kv
