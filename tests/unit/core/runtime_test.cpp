#include "core/Runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/Errors.h"
#include "support/CoreLoop.h"

TEST(Runtime, WorkerResultsAndErrorsComeBackToTheCoreLoop) {
  auto& rt = kv::Runtime::instance();
  const auto coreThread = std::this_thread::get_id();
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
  rt.setUiPoster([&](std::function<void()> fn) {
    ++posted;
    rt.postToCore(std::move(fn));
  });
  kv::test::runCore(rt.onUi([] {}));
  rt.setUiPoster(nullptr);
  EXPECT_EQ(posted, 1);
}
