/*
 * Runs a callback once after a delay, on a steady timer or on the virtual clock, as Clock reports
 * at start(). Pending shots hold only a weak reference to the shared state and the generation they
 * began with, so destroying, cancelling or restarting the timer turns them into no-ops.
 */
#include "core/Timer.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kv {

struct Timer::State {
  explicit State(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  std::uint64_t generation = 0;
  std::uint64_t virtualId = 0;
  bool active = false;
};

Timer::Timer(asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

Timer::~Timer() {
  cancel();
}

void Timer::start(Duration after, std::function<void()> fire) {
  cancel();
  auto& s = *state_;
  const auto gen = ++s.generation;
  s.active = true;
  std::weak_ptr<State> weak = state_;
  auto shot = [weak, gen, fire = std::move(fire)] {
    auto st = weak.lock();
    // A completion already queued when cancel() runs can still arrive without an error; the
    // generation check drops it.
    if (!st || st->generation != gen || !st->active) return;
    // Cleared before fire(), so the callback may start this timer again.
    st->active = false;
    st->virtualId = 0;
    fire();
  };
  auto& clock = Clock::instance();
  if (clock.isVirtual()) {
    s.virtualId = clock.schedule(after, std::move(shot));
    return;
  }
  s.timer.expires_after(after);
  s.timer.async_wait([shot = std::move(shot)](const boost::system::error_code& ec) {
    if (!ec) shot();
  });
}

void Timer::cancel() {
  auto& s = *state_;
  if (!s.active) return;
  s.active = false;
  ++s.generation;
  if (s.virtualId != 0) {
    Clock::instance().unschedule(s.virtualId);
    s.virtualId = 0;
  } else {
    s.timer.cancel();
  }
}

bool Timer::active() const {
  return state_->active;
}

asio::awaitable<void> sleepFor(Duration d) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  if (!Clock::instance().isVirtual()) {
    asio::steady_timer t(ex, d);
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  // This timer never expires by itself: the virtual shot cancels it, and redirect_error keeps that
  // cancellation from being thrown.
  asio::steady_timer wake(ex, MonoTime::max());
  Timer shot(ex);
  shot.start(d, [&wake] { wake.cancel(); });
  co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace kv
