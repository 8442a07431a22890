/*
 * Runs the startup sequence with recording steps in place of real ones and checks order, overlap
 * and failure handling. The steps up to storage run one after another, then the file server, app
 * variant and global state run side by side. A step's exception ends up in the uncaught handler,
 * and whether the process also quits depends on how far startup had come. The services-ready flag
 * and the uncaught handler are process-wide, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/Timer.h"
#include "core/Uncaught.h"
#include "shell/ServicesReady.h"
#include "shell/StartupSequence.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"

using namespace std::chrono_literals;
using boost::asio::awaitable;

namespace {

// Steps that record their start and end, optionally suspending or failing.
struct Recorder {
  std::vector<std::string> events;

  kv::StartupSteps::Sync sync(std::string name) {
    return [this, name] { events.push_back(name); };
  }
  // Writes "name>" on entry and "<name" on completion, so overlapping steps show as starts without
  // ends between them. A failing step leaves just its start. With a zero suspend it runs through
  // without yielding. The returned function captures this, so the Recorder must outlive the
  // sequence.
  kv::StartupSteps::Async step(std::string name, kv::Duration suspend = {}, bool fail = false) {
    return [this, name, suspend, fail]() -> awaitable<void> {
      events.push_back(name + ">");
      if (suspend > kv::Duration::zero()) co_await kv::sleepFor(suspend);
      if (fail) throw kv::Error(name + " failed");
      events.push_back("<" + name);
    };
  }
  kv::StartupSteps all() {
    kv::StartupSteps s;
    s.installHooks = sync("hooks");
    s.initUiBinding = sync("ui");
    s.initCrypto = step("crypto");
    s.initLogSink = step("sink");
    s.showRoot = step("root");
    s.initStorage = step("storage");
    s.startFileServer = step("server", 1s);
    s.loadAppVariant = step("variant", 1s);
    s.initGlobalState = step("config", 1s);
    return s;
  }
};

class StartupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is global and a test that got past storage leaves it true, which would spoil the
    // check that an early failure keeps it false.
    kv::servicesReady().set(false);
    kv::setUncaughtHandler([this](std::string_view source, std::string_view error, std::string_view) {
      uncaught.push_back(std::string(source) + ": " + std::string(error));
    });
  }
  // The handler captures this fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { kv::setUncaughtHandler(nullptr); }
  std::vector<std::string> uncaught;
  kv::test::FakePorts ports;
};

}  // namespace

TEST_F(StartupSequenceTest, StepsRunInOrderAndTheLastThreeSideBySide) {
  kv::test::VirtualTime time;
  Recorder r;
  bool readyBeforeServer = false;
  auto steps = r.all();
  // inner takes a copy of the recorded step before the assignment replaces it; calling
  // steps.startFileServer from inside would call this lambda again.
  steps.startFileServer = [&, inner = steps.startFileServer]() -> awaitable<void> {
    readyBeforeServer = kv::servicesReady().get();
    co_await inner();
  };
  kv::startStartupSequence(steps);
  kv::test::drainLoop();
  EXPECT_EQ(r.events, (std::vector<std::string>{"hooks", "ui", "crypto>", "<crypto", "sink>", "<sink", "root>", "<root",
                                                "storage>", "<storage", "server>", "variant>", "config>"}));
  EXPECT_TRUE(readyBeforeServer);
  time.advance(1s);
  // Two sync steps give one event each and seven async steps give two each: 2 + 14 = 16.
  EXPECT_EQ(r.events.size(), 16u);
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(StartupSequenceTest, AFailingEarlyStepReachesTheUncaughtHookAndEndsTheProcess) {
  kv::test::VirtualTime time;
  Recorder r;
  auto steps = r.all();
  steps.initCrypto = r.step("crypto", {}, true);
  kv::startStartupSequence(steps);
  kv::test::drainLoop();
  EXPECT_EQ(r.events, (std::vector<std::string>{"hooks", "ui", "crypto>"}));
  EXPECT_FALSE(kv::servicesReady().get());
  EXPECT_EQ(uncaught, (std::vector<std::string>{"Uncaught: crypto failed"}));
  // Crypto fails before the root is shown, so the process is told to quit with code 1.
  EXPECT_EQ(ports.ui.quitCodes, std::vector<int>{1});
}

TEST_F(StartupSequenceTest, FileServerFailureIsPassedOnOnlyAfterTheOtherTwoFinished) {
  kv::test::VirtualTime time;
  Recorder r;
  auto steps = r.all();
  steps.startFileServer = r.step("server", {}, true);
  steps.initGlobalState = r.step("config", 5s);
  kv::startStartupSequence(steps);
  kv::test::drainLoop();
  // The server failed at once and the variant ended after 1 s, but config needs 5 s. At 4 s the
  // error is therefore still held back, and it comes out once config is done.
  time.advance(4s);
  EXPECT_TRUE(uncaught.empty());
  time.advance(1s);
  EXPECT_EQ(r.events.back(), "<config");
  EXPECT_EQ(uncaught, (std::vector<std::string>{"Uncaught: server failed"}));
  EXPECT_TRUE(kv::servicesReady().get());
  EXPECT_TRUE(ports.ui.quitCodes.empty());  // the window is up and shows its own errors
}
