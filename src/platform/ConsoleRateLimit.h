#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Clock.h"

namespace kv::platform {

// How much of a view's console the log takes. The engine does not say which frame posted a
// console message, and any frame (an advertisement inside an SDK page, say) can post as many as
// it likes, so every message of the view draws from one budget: two token buckets, one of
// messages and one of bytes, each refilled at a steady rate up to its burst.
class ConsoleRateLimit {
 public:
  struct Budget {
    double messagesPerSecond;
    double messageBurst;
    double bytesPerSecond;
    double byteBurst;
  };
  // A page that starts up logs hundreds of lines at once and then a few a second; a flood at the
  // steady rate takes more than an hour to fill a day's log.
  static constexpr Budget kDefaultBudget{20, 500, 8 * 1024, 256 * 1024};
  // Longest text relayed from one message; the rest is cut.
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

  struct Decision {
    bool admit = false;
    // With the first message admitted after some were dropped: how many were.
    std::uint64_t droppedBefore = 0;
  };

  ConsoleRateLimit() : ConsoleRateLimit(kDefaultBudget) {}
  explicit ConsoleRateLimit(Budget budget);

  // Cuts `text` to kMaxMessageBytes at a character boundary, saying so at its end.
  static void cut(std::string& text);

  // Whether a message of `bytes` bytes (after cutting) goes to the log, at `now`.
  Decision admit(MonoTime now, std::size_t bytes);

 private:
  void refill(MonoTime now);

  Budget budget_;
  double messages_;
  double bytes_;
  std::optional<MonoTime> last_;
  std::uint64_t dropped_ = 0;
};

}  // namespace kv::platform
