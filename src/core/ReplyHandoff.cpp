/*
 * Settles through one atomic state who keeps the reply: offer() and the timeout in await() both
 * try to move it on from kWaiting, and only the first succeeds.
 */
#include "core/ReplyHandoff.h"

namespace kv {

bool ReplyHandoff::offer(Reply reply) {
  // Stored before the state changes, so a thread that sees kOffered also sees the whole reply.
  reply_ = std::move(reply);
  int expected = kWaiting;
  return state_.compare_exchange_strong(expected, kOffered, std::memory_order_acq_rel);
}

void ReplyHandoff::withdraw() {
  state_.store(kGone, std::memory_order_release);
}

bool ReplyHandoff::await(std::chrono::microseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int state = state_.load(std::memory_order_acquire);
    if (state != kWaiting) return state == kOffered;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  int expected = kWaiting;
  if (state_.compare_exchange_strong(expected, kGone, std::memory_order_acq_rel)) return false;
  // The core side came just now: an offer is taken, a withdrawal is not.
  return expected == kOffered;
}

}  // namespace kv
