/*
 * Checks timers and coroutine sleeps against a clock that moves only by advance. Each test creates
 * its VirtualTime before it reads the clock or starts a timer, and the callbacks run on the core
 * loop during advance.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <string>
#include <vector>

#include "core/Runtime.h"
#include "core/Timer.h"
#include "support/CoreLoop.h"

using namespace std::chrono_literals;
using kv::Duration;
using kv::Timer;

TEST(VirtualClock, FiresDueTimersInTimeOrderAndMovesNow) {
  kv::test::VirtualTime time;
  auto ex = kv::Runtime::instance().core();
  const auto start = kv::Clock::instance().now();
  std::vector<std::string> fired;
  std::vector<Duration> at;
  Timer a(ex), b(ex), c(ex);
  // The timer due last is started first, so the result shows order by due time, not by start.
  c.start(3s, [&] { fired.push_back("c"); });
  a.start(1s, [&] {
    fired.push_back("a");
    // During a callback the clock shows that timer's due time: 1s here, not the 1500ms the advance
    // ends at.
    at.push_back(kv::Clock::instance().now() - start);
  });
  b.start(2s, [&] { fired.push_back("b"); });

  time.advance(1500ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"a"}));
  EXPECT_EQ(at.at(0), 1s);
  time.advance(10s);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(kv::Clock::instance().now() - start, 11500ms);
}

TEST(VirtualClock, CancelledAndRestartedTimersNeverFireTheirOldShot) {
  kv::test::VirtualTime time;
  auto ex = kv::Runtime::instance().core();
  int cancelled = 0, restarted = 0;
  Timer t1(ex), t2(ex);
  t1.start(1s, [&] { ++cancelled; });
  t1.cancel();
  EXPECT_FALSE(t1.active());
  t2.start(1s, [&] { restarted += 1; });
  // Starting again replaces the pending shot: nothing comes at 1s, and at 5s the count is 10, not
  // 11.
  t2.start(5s, [&] { restarted += 10; });
  time.advance(4s);
  EXPECT_EQ(restarted, 0);
  time.advance(1s);
  EXPECT_EQ(restarted, 10);
  {
    // Destroying a pending timer cancels it, so the hour below leaves the count at 0.
    Timer scoped(ex);
    scoped.start(1s, [&] { ++cancelled; });
  }
  time.advance(1h);
  EXPECT_EQ(cancelled, 0);
}

TEST(VirtualClock, TimerStartedByAFiringTimerFiresWithinTheSameAdvance) {
  kv::test::VirtualTime time;
  auto ex = kv::Runtime::instance().core();
  std::vector<int> order;
  Timer outer(ex), inner(ex);
  outer.start(1s, [&] {
    order.push_back(1);
    // The inner delay counts from the outer shot, so it is due at 2s, inside the 3s advance.
    inner.start(1s, [&] { order.push_back(2); });
  });
  time.advance(3s);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(VirtualClock, SleepResumesOnlyWhenVirtualTimeReachesIt) {
  kv::test::VirtualTime time;
  bool woke = false;
  boost::asio::co_spawn(
      kv::Runtime::instance().loop(),
      [&]() -> boost::asio::awaitable<void> {
        co_await kv::sleepFor(30s);
        woke = true;
      },
      boost::asio::detached);
  // Lets the coroutine reach its sleep before time moves, so that the 30s count from here.
  kv::test::drainLoop();
  time.advance(29s);
  EXPECT_FALSE(woke);
  time.advance(1s);
  EXPECT_TRUE(woke);
}
