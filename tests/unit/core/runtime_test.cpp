/*
 * Checks how work moves between the core loop, the workers and the UI, and what happens to
 * exceptions on the way. Awaited worker errors reach the caller, while those from closures and
 * timers go to the uncaught handler.
 */
#include "core/Runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "core/Timer.h"
#include "core/Uncaught.h"
#include "support/CoreLoop.h"

TEST(Runtime, WorkerResultsAndErrorsComeBackToTheCoreLoop) {
  auto& rt = kv::Runtime::instance();
  const auto coreThread = std::this_thread::get_id();
  // The lambda is a temporary that lives until this statement ends. runCore finishes the coroutine
  // before then, so its captures stay valid.
  const auto result = kv::test::runCore([&]() -> boost::asio::awaitable<int> {
    const auto workerThread = co_await rt.onWorker([] { return std::this_thread::get_id(); });
    EXPECT_NE(workerThread, coreThread);
    EXPECT_EQ(std::this_thread::get_id(), coreThread);
    co_return co_await rt.onWorker([] { return 42; });
  }());
  EXPECT_EQ(result, 42);

  EXPECT_THROW(kv::test::runCore(rt.onWorker([]() -> int { throw kv::Error("disk on fire"); })), kv::Error);
}

TEST(Runtime, UiWorkRunsThroughTheInstalledPoster) {
  auto& rt = kv::Runtime::instance();
  int posted = 0;
  // This poster counts the call and passes the work to the core loop, so no UI loop is needed.
  rt.setUiPoster([&](std::function<void()> fn) {
    ++posted;
    rt.postToCore(std::move(fn));
  });
  kv::test::runCore(rt.onUi([] {}));
  // The poster refers to a local counter and must be removed before the test returns.
  rt.setUiPoster(nullptr);
  EXPECT_EQ(posted, 1);
}

TEST(Runtime, AnExceptionFromAClosureOrATimerIsReportedAndTheLoopGoesOn) {
  std::vector<std::string> reports;
  kv::setUncaughtHandler([&](std::string_view source, std::string_view error, std::string_view) {
    reports.push_back(std::string(source) + ": " + std::string(error));
  });
  boost::asio::io_context loop;
  bool after = false;
  boost::asio::post(loop, [] { throw kv::Error("closure failed"); });
  kv::Timer timer(loop.get_executor());
  timer.start(std::chrono::milliseconds(1), [] { throw std::runtime_error("timer failed"); });
  kv::Timer later(loop.get_executor());
  // Due after the throwing timer, so it fires only if the loop survived both exceptions.
  later.start(std::chrono::milliseconds(2), [&] { after = true; });
  kv::runReportingUncaught(loop);
  kv::setUncaughtHandler(nullptr);
  EXPECT_EQ(reports, (std::vector<std::string>{"Uncaught: closure failed", "Uncaught: timer failed"}));
  EXPECT_TRUE(after);
}
