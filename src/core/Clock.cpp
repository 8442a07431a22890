/*
 * Gives real time from the system clocks, or virtual time from a single offset that now() and
 * monotonic() share, so both move together. advance() steps that offset to each due timer in turn
 * and ends exactly at the target.
 */
#include "core/Clock.h"

#include <boost/asio/io_context.hpp>

namespace kv {

Clock& Clock::instance() {
  static Clock clock;
  return clock;
}

WallTime Clock::now() const {
  if (virtual_) return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset_);
  return std::chrono::system_clock::now();
}

MonoTime Clock::monotonic() const {
  if (virtual_) return MonoTime{} + offset_;
  return std::chrono::steady_clock::now();
}

void Clock::useVirtual(asio::io_context& loop, WallTime start) {
  virtual_ = true;
  loop_ = &loop;
  start_ = start;
  offset_ = Duration::zero();
  due_.clear();
}

void Clock::useReal() {
  virtual_ = false;
  loop_ = nullptr;
  due_.clear();
}

std::uint64_t Clock::schedule(Duration after, Callback fire) {
  const auto id = nextId_++;
  due_.emplace(std::make_pair(offset_ + (after < Duration::zero() ? Duration::zero() : after), id), std::move(fire));
  return id;
}

void Clock::unschedule(std::uint64_t id) {
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->first.second == id) {
      due_.erase(it);
      return;
    }
  }
}

void Clock::drain() {
  if (!loop_) return;
  // An io_context that has run out of work counts as stopped, and poll() would return at once
  // without this.
  loop_->restart();
  loop_->poll();
}

void Clock::advance(Duration by) {
  const auto target = offset_ + by;
  drain();
  while (!due_.empty() && due_.begin()->first.first <= target) {
    // The timer leaves the map before it fires, so its callback can schedule or unschedule freely;
    // one it adds within the target still fires in this call.
    auto node = due_.extract(due_.begin());
    offset_ = node.key().first;
    node.mapped()();
    drain();
  }
  offset_ = target;
  drain();
}

}  // namespace kv
