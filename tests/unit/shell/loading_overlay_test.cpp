/*
 * Drives the loading overlay on virtual time and checks the state it exposes, then checks the
 * function that turns such a state and a moment into drawn values. Two flags go in, at creation
 * and through update(): ready starts the finish, while services-ready reveals the content early.
 * The overlay answers through two callbacks that the fixture counts, and the end of the fade is
 * reported 1.1 s after the finish began.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "core/Runtime.h"
#include "platform/RootScreen.h"
#include "shell/LoadingOverlay.h"
#include "support/CoreLoop.h"

using namespace std::chrono_literals;
using kv::platform::overlayFrame;

namespace {

class LoadingOverlayTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so an overlay must not outlive it; the tests hold theirs as
  // locals.
  std::unique_ptr<kv::LoadingOverlay> make(bool ready, bool servicesReady) {
    return std::make_unique<kv::LoadingOverlay>(
        1, ready, servicesReady, [this] { ++redraws; }, [this] { ++fadeCompletes; });
  }
  // Draining after the clock has moved lets handlers that became due run before the next check.
  void advance(kv::Duration d) {
    time.advance(d);
    kv::test::drainLoop();
  }
  kv::MonoTime now() const { return kv::Clock::instance().monotonic(); }

  kv::test::VirtualTime time;
  int redraws = 0;
  int fadeCompletes = 0;
};

TEST_F(LoadingOverlayTest, ReadyAtCreationFinishesAtOnceWithHiddenContent) {
  auto overlay = make(true, false);
  EXPECT_TRUE(overlay->finishing());
  EXPECT_FALSE(overlay->contentVisible());
  EXPECT_EQ(overlay->state().contentTarget, 0);
  advance(1100ms);
  EXPECT_EQ(fadeCompletes, 1);

  auto withServices = make(true, true);
  EXPECT_TRUE(withServices->contentVisible());
  EXPECT_EQ(withServices->state().contentTarget, 1);
}

TEST_F(LoadingOverlayTest, ReadyAfterTwelveSecondsKeepsShareLogsDuringTheFade) {
  auto overlay = make(false, true);
  std::set<int> seen{overlay->state().statusIndex};
  // One-second steps sample the index along the way; a single jump of 12 s would show just the
  // last value.
  for (int i = 0; i < 12; ++i) {
    advance(1s);
    seen.insert(overlay->state().statusIndex);
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));
  EXPECT_TRUE(overlay->state().slow);
  overlay->update(true, true);
  EXPECT_TRUE(overlay->finishing());
  EXPECT_TRUE(overlay->state().slow);
  const int index = overlay->state().statusIndex;
  advance(600ms);
  EXPECT_EQ(overlay->state().statusIndex, index);  // the status timer stopped
  EXPECT_EQ(fadeCompletes, 0);
  advance(500ms);
  EXPECT_EQ(fadeCompletes, 1);
  // Repeating the ready flag must not restart the fade: the count is still 1 ten seconds later.
  overlay->update(true, true);
  advance(10s);
  EXPECT_EQ(fadeCompletes, 1);
}

TEST_F(LoadingOverlayTest, WithoutReadyTheBarCreepsAndTheStatusCycles) {
  auto overlay = make(false, false);
  advance(13s);
  EXPECT_EQ(overlay->state().statusIndex, 0);
  EXPECT_TRUE(overlay->contentVisible());
  advance(12s);
  // After 25 s the bar stands at 1 - e^-3, about 0.95, and another minute does not move it. The
  // rest of the bar is left for the finish.
  EXPECT_NEAR(overlayFrame(overlay->state(), now()).bar, 1 - std::exp(-3.0), 1e-6);
  advance(60s);
  EXPECT_NEAR(overlayFrame(overlay->state(), now()).bar, 1 - std::exp(-3.0), 1e-6);
  EXPECT_EQ(fadeCompletes, 0);
}

TEST_F(LoadingOverlayTest, ContentAppearsAfterTheRevealDelayUnlessServicesAreReady) {
  auto overlay = make(false, false);
  EXPECT_EQ(overlay->state().contentTarget, 0);
  advance(2499ms);
  EXPECT_EQ(overlay->state().contentTarget, 0);
  // At 2499 ms the content is still hidden. Services becoming ready sets its target to 1 at once,
  // and 175 ms later its opacity is halfway.
  overlay->update(false, true);
  EXPECT_EQ(overlay->state().contentTarget, 1);
  advance(175ms);
  EXPECT_NEAR(overlayFrame(overlay->state(), now()).contentOpacity, 0.5, 1e-6);
}

TEST(OverlayFrame, DrawnValuesDuringTheFinish) {
  kv::platform::OverlayState s;
  const kv::MonoTime t0{};
  s.progressStarted = true;
  s.finishing = true;
  s.fadeStartedAt = t0;
  s.frozenProgress = 0.5;
  // f is a fraction of the 1.1 s finish: 0.55 means 605,000 µs. The cast drops any part of a
  // microsecond, so values that are still moving are compared with a tolerance.
  auto at = [&](double f) { return overlayFrame(s, t0 + std::chrono::microseconds(static_cast<long>(f * 1.1e6))); };
  EXPECT_DOUBLE_EQ(at(0).bar, 0.5);
  EXPECT_DOUBLE_EQ(at(0).opacity, 1);
  EXPECT_FALSE(at(0.1).backFace);
  EXPECT_NEAR(at(0.55).bar, 1, 1e-6);
  EXPECT_NEAR(at(0.55).rotation, std::numbers::pi, 1e-6);
  EXPECT_TRUE(at(0.55).backFace);
  // Opacity holds at 1 up to 0.6 of the finish and then falls to 0, so 0.8 is halfway and gives
  // 0.5. The bar and the half turn are already complete at 0.55, before the fade.
  EXPECT_DOUBLE_EQ(at(0.6).opacity, 1);
  EXPECT_NEAR(at(0.8).opacity, 0.5, 1e-6);
  EXPECT_NEAR(at(1).opacity, 0, 1e-9);
}

TEST(OverlayFrame, TimingCurves) {
  EXPECT_NEAR(kv::platform::easeInOut(0.5), 0.5, 1e-6);
  EXPECT_NEAR(kv::platform::easeOutCubic(1), 1, 1e-9);
  EXPECT_GT(kv::platform::easeOutCubic(0.3), 0.3);
  EXPECT_STREQ(kv::platform::overlayStatusText(3), "Almost there…");
  EXPECT_STREQ(kv::platform::errorScreenMessage(std::nullopt), "Please check your connection and try again.");
}

}  // namespace
