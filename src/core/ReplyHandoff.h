#pragma once
#include <atomic>
#include <chrono>
#include <string>

namespace kv {

// One reply handed from the core loop to the thread that asked for it, which may wait a short
// while for it instead of going back to its event loop. Waking a sleeping thread costs about as
// much as a quick action itself, so a reply that comes within the wait reaches the caller without
// the wake-up of a post. Exactly one side ends up with the reply.
class ReplyHandoff {
 public:
  struct Reply {
    bool ok = false;
    std::string text;
  };

  // Core side: hands `reply` over. True when the asking thread takes it; false when it has
  // stopped waiting, and take() gives the reply back for posting.
  bool offer(Reply reply);

  // Core side, instead of offer(): the reply will be posted; the asking thread stops waiting.
  void withdraw();

  // Asking side, once per handoff: waits up to `limit` for the reply; true when it came, and
  // take() gives it.
  bool await(std::chrono::microseconds limit);

  Reply take() { return std::move(reply_); }

 private:
  enum State : int { kWaiting, kOffered, kGone };
  std::atomic<int> state_{kWaiting};
  Reply reply_;
};

}  // namespace kv
