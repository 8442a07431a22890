/*
 * Presses the control with three share coroutines, one returning true, one returning false and one
 * throwing, and checks the toast, the shown callback and the busy state that follow.
 */
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/Timer.h"
#include "shell/ShareLogsControl.h"
#include "support/CoreLoop.h"

using namespace std::chrono_literals;

namespace {

TEST(ShareLogsControl, OutcomesAndBusyState) {
  kv::test::VirtualTime time;
  std::vector<std::string> toasts;
  int redraws = 0, shown = 0, shares = 0;
  kv::ShareLogsControl control([&] { ++redraws; }, [&](std::string t) { toasts.push_back(std::move(t)); });

  struct Case {
    std::function<boost::asio::awaitable<bool>()> share;
    std::optional<std::string> toast;
    int shown;
  };
  auto result = [&](bool r) {
    // The coroutine reads r through its closure after the sleep, so the function object has to
    // live until the coroutine ends.
    return [&shares, r]() -> boost::asio::awaitable<bool> {
      ++shares;
      co_await kv::sleepFor(1s);
      co_return r;
    };
  };
  const Case cases[] = {
      {result(true), std::nullopt, 1},
      {result(false), "No logs available to share.", 0},
      {[&shares]() -> boost::asio::awaitable<bool> {
         ++shares;
         co_await kv::sleepFor(1s);
         throw kv::Error("disk full");
       },
       "Could not share logs: disk full", 0},
  };
  for (const auto& c : cases) {
    toasts.clear();
    shown = 0;
    control.press(c.share, [&] { ++shown; });
    // Lets the first share start and reach its sleep, so that the second press arrives while it is
    // still running.
    kv::test::drainLoop();
    // A second press while the first runs does nothing.
    control.press(c.share, [&] { ++shown; });
    time.advance(1s);
    kv::test::drainLoop();
    EXPECT_FALSE(control.busy());
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(toasts, c.toast ? std::vector<std::string>{*c.toast} : std::vector<std::string>{});
  }
  EXPECT_EQ(shares, 3);
  // Three runs with two redraws each; the ignored second presses add neither a share nor a redraw.
  EXPECT_EQ(redraws, 6);
}

}  // namespace
