/*
 * Limits console logging with two token buckets that start full. admit first refills both for the
 * time passed, then charges the message to both or counts it as dropped.
 */
#include "platform/ConsoleRateLimit.h"

#include <algorithm>
#include <chrono>

namespace kv::platform {

ConsoleRateLimit::ConsoleRateLimit(Budget budget)
    : budget_(budget), messages_(budget.messageBurst), bytes_(budget.byteBurst) {}

void ConsoleRateLimit::refill(MonoTime now) {
  if (last_ && now > *last_) {
    const double seconds = std::chrono::duration<double>(now - *last_).count();
    messages_ = std::min(budget_.messageBurst, messages_ + seconds * budget_.messagesPerSecond);
    bytes_ = std::min(budget_.byteBurst, bytes_ + seconds * budget_.bytesPerSecond);
  }
  // The time never moves back, so no interval is credited twice.
  if (!last_ || now > *last_) last_ = now;
}

void ConsoleRateLimit::cut(std::string& text) {
  if (text.size() <= kMaxMessageBytes) return;
  // Steps back over UTF-8 continuation bytes: a three-byte character starting at 65535 is left out
  // whole, and the cut falls at 65535.
  std::size_t end = kMaxMessageBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  const std::size_t rest = text.size() - end;
  text.resize(end);
  text += " [" + std::to_string(rest) + " more bytes not logged]";
}

ConsoleRateLimit::Decision ConsoleRateLimit::admit(MonoTime now, std::size_t bytes) {
  refill(now);
  const double cost = static_cast<double>(bytes);
  // A dropped message costs nothing. One larger than byteBurst could never pass.
  if (messages_ < 1 || bytes_ < cost) {
    ++dropped_;
    return {};
  }
  messages_ -= 1;
  bytes_ -= cost;
  Decision d{true, dropped_};
  dropped_ = 0;
  return d;
}

}  // namespace kv::platform
