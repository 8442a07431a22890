#include <gtest/gtest.h>

#include "core/Clock.h"
#include "platform/ConsoleRateLimit.h"
#include "support/CoreLoop.h"

namespace {

using kv::platform::ConsoleRateLimit;
using namespace std::chrono_literals;

// Admits `count` messages of `bytes` at the current instant; gives how many got through and the
// dropped count the first of them reported.
std::pair<int, std::uint64_t> burst(ConsoleRateLimit& limit, int count, std::size_t bytes = 10) {
  int admitted = 0;
  std::uint64_t reported = 0;
  for (int i = 0; i < count; ++i) {
    const auto d = limit.admit(kv::Clock::instance().monotonic(), bytes);
    if (d.admit && admitted++ == 0) reported = d.droppedBefore;
  }
  return {admitted, reported};
}

TEST(ConsoleRateLimit, AFloodGetsTheBurstThenTheSteadyRateAndTheDropsAreCounted) {
  kv::test::VirtualTime time;
  ConsoleRateLimit limit({10, 50, 1e9, 1e9});
  EXPECT_EQ(burst(limit, 80), std::make_pair(50, std::uint64_t{0}));
  time.advance(1s);
  // Ten more; the first of them tells of the 30 dropped before.
  EXPECT_EQ(burst(limit, 80), std::make_pair(10, std::uint64_t{30}));
  time.advance(100ms);
  EXPECT_EQ(burst(limit, 5).first, 1);
  // After a quiet spell the whole burst is back, not more.
  time.advance(1h);
  EXPECT_EQ(burst(limit, 80).first, 50);
}

TEST(ConsoleRateLimit, BytesAreBudgetedAsWellAsMessages) {
  kv::test::VirtualTime time;
  ConsoleRateLimit limit({1000, 1000, 1000, 10'000});
  EXPECT_EQ(burst(limit, 20, 1000).first, 10);
  time.advance(2s);
  EXPECT_EQ(burst(limit, 20, 1000).first, 2);
  // A message larger than the byte burst never gets through; small ones still do, and tell of
  // every message dropped since the last one admitted (18 before and the large one).
  time.advance(1h);
  EXPECT_EQ(burst(limit, 1, 10'001).first, 0);
  EXPECT_EQ(burst(limit, 1, 10), std::make_pair(1, std::uint64_t{19}));
}

TEST(ConsoleRateLimit, TheDefaultsCannotFillADayOfLogAtTheSteadyRate) {
  const auto b = ConsoleRateLimit::kDefaultBudget;
  EXPECT_LE(b.bytesPerSecond * 3600, 32.0 * 1024 * 1024);
  EXPECT_GE(b.byteBurst, static_cast<double>(ConsoleRateLimit::kMaxMessageBytes));
}

TEST(ConsoleRateLimit, LongMessagesAreCutAtACharacterBoundary) {
  std::string text(ConsoleRateLimit::kMaxMessageBytes - 1, 'a');
  text += "\xC3\xA9";  // "é" across the cut
  text += std::string(100, 'b');
  ConsoleRateLimit::cut(text);
  EXPECT_EQ(text, std::string(ConsoleRateLimit::kMaxMessageBytes - 1, 'a') + " [102 more bytes not logged]");
  std::string shortText = "short";
  ConsoleRateLimit::cut(shortText);
  EXPECT_EQ(shortText, "short");
}

}  // namespace
