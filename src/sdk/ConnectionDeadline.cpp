#include "sdk/ConnectionDeadline.h"

namespace kv::sdk {

ConnectionDeadline::ConnectionDeadline(asio::any_io_executor executor, std::function<void()> expire)
    : timer_(std::move(executor)), expire_(std::move(expire)) {}

void ConnectionDeadline::set(Duration after) {
  const auto now = Clock::instance().monotonic();
  due_ = now + after;
  armed_ = true;
  // A pending shot that comes later than the new limit would be late.
  if (!timer_.active() || shot_ > due_) arm(now, after);
}

void ConnectionDeadline::arm(MonoTime now, Duration after) {
  shot_ = now + after;
  // The timer lives inside this object, which outlives every shot it starts.
  timer_.start(after, [this] { fired(); });
}

void ConnectionDeadline::fired() {
  if (!armed_) return;  // cleared meanwhile; the next set() arms again
  const auto now = Clock::instance().monotonic();
  if (now < due_) {
    arm(now, due_ - now);
    return;
  }
  armed_ = false;
  expire_();
}

}  // namespace kv::sdk
