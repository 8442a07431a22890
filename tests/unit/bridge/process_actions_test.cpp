#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "BridgeFixture.h"
#include "bridge/BridgeMessage.h"
#include "bridge/Dispatcher.h"
#include "core/Timer.h"
#include "support/CoreLoop.h"
#include "support/TempDir.h"

namespace kv::bridge::test {
namespace {

namespace fs = std::filesystem;

boost::asio::awaitable<void> waitForReply(const Json& reply) {
  while (reply.is_null()) co_await sleepFor(std::chrono::milliseconds(5));
}

class ProcessActionsTest : public BridgeFixture {
 protected:
  Json run(std::vector<std::string> args) { return act("RUN_COMMAND", {{"command", "/bin/sh"}, {"args", args}}); }
};

TEST_F(ProcessActionsTest, RunCommandCollectsOutputAndExitCode) {
  auto reply = run({"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  EXPECT_EQ(reply, (Json{{"success", true}, {"exitCode", 3}, {"stdout", "out\n"}, {"stderr", "err"}}));
  // Arguments reach the program as they are: nothing is interpreted by a shell on the way.
  auto literal = act("RUN_COMMAND", {{"command", "printf"}, {"args", {"%s", "$(id); `id` | x > y"}}});
  EXPECT_EQ(literal["stdout"], "$(id); `id` | x > y");
  EXPECT_EQ(run({"-c", "printf 'a\\377b'"})["stdout"],
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(run({"-c", "kill -9 $$"})["exitCode"], -9);
}

TEST_F(ProcessActionsTest, RunCommandFailuresAreReplies) {
  struct Case {
    Json payload;
    std::string error;  // exact text, or empty for a caught error
  };
  for (const auto& c : std::vector<Case>{{nullptr, "Missing payload with command"},
                                         {"ls", "Missing payload with command"},
                                         {Json::object(), "Missing \"command\" in payload"},
                                         {{{"command", ""}}, "Missing \"command\" in payload"},
                                         {{{"command", "kv-no-such-program-here"}}, ""},
                                         {{{"command", "true"}, {"args", {"a", 1}}}, ""},
                                         {{{"command", 5}}, ""}}) {
    auto reply = act("RUN_COMMAND", c.payload);
    EXPECT_EQ(reply["success"], false) << c.payload.dump();
    if (c.error.empty()) {
      EXPECT_EQ(linesWith("Bridge [ERR] RUN_COMMAND").size(), 1u) << c.payload.dump();
    } else {
      EXPECT_EQ(reply["error"], c.error);
    }
    sink.clear();
  }
}

TEST_F(ProcessActionsTest, ChildrenInheritNoDescriptorsAndCommandsDoNotBlockTheLoop) {
  kv::test::TempDir temp;
  // A descriptor the shell forgot to mark close-on-exec.
  const int leaked = ::open(temp.path().c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto fds = run({"-c", "ls /proc/$$/fd"});
  ::close(leaked);
  EXPECT_EQ(fds["stdout"], "0\n1\n2\n");

  // The first command waits for a file that only the second one creates: both must run at once.
  const std::string flag = (temp.path() / "flag").string();
  auto first =
      Json::array({Json{{"action", "RUN_COMMAND"},
                        {"payload",
                         {{"command", "timeout"},
                          {"args", {"5", "/bin/sh", "-c", "while [ ! -e '" + flag + "' ]; do sleep 0.01; done"}}}}}});
  auto second = Json::array({Json{{"action", "RUN_COMMAND"}, {"payload", {{"command", "touch"}, {"args", {flag}}}}}});
  Json firstReply;
  platform::CallerFrame caller;
  caller.origin = kOrigin;
  boost::asio::co_spawn(Runtime::instance().loop(), dispatch(context, caller, first),
                        [&](std::exception_ptr, Json reply) { firstReply = std::move(reply); });
  EXPECT_EQ(callWith(second)["exitCode"], 0);
  kv::test::runCore(waitForReply(firstReply));
  EXPECT_EQ(firstReply["exitCode"], 0) << "the first command timed out: the loop was blocked";
}

TEST_F(ProcessActionsTest, SpawnDetachedStartsAChildInItsOwnSessionOnNullStreams) {
  auto reply = act("SPAWN_DETACHED_PROCESS", {{"exePath", "/bin/sleep"}, {"args", {"30"}}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  const pid_t pid = reply["pid"].get<int>();
  EXPECT_EQ(::kill(pid, 0), 0) << "the child is running after the call";
  EXPECT_EQ(::getsid(pid), pid) << "the child leads a session of its own";
  // The reply may come before the detached child has run exec, and the new program opens files of
  // its own while it starts (locale data): read its descriptors once they have settled.
  const std::string proc = "/proc/" + std::to_string(pid) + "/fd";
  std::map<std::string, std::string> fds;
  for (int i = 0; i < 500; ++i) {
    fds.clear();
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc, ec)) fds[fd.path().filename()] = fs::read_symlink(fd.path(), ec);
    if (!ec && fds.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::map<std::string, std::string> nullStreams{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}};
  EXPECT_EQ(fds, nullStreams);
  ::kill(pid, SIGKILL);

  const std::string missing = "/nonexistent/kv-program";
  EXPECT_EQ(act("SPAWN_DETACHED_PROCESS", {{"exePath", missing}})["error"], "Executable not found: " + missing);
  EXPECT_EQ(act("SPAWN_DETACHED_PROCESS", nullptr)["error"], "Missing \"exePath\" in payload");
  auto badArgs = act("SPAWN_DETACHED_PROCESS", {{"exePath", "/bin/true"}, {"args", {true}}});
  EXPECT_EQ(badArgs["success"], false);
  EXPECT_EQ(linesWith("Bridge [ERR] SPAWN_DETACHED_PROCESS").size(), 1u);
}

TEST_F(ProcessActionsTest, ExitAppEndsTheProcessOnItsClampedTimer) {
  kv::test::VirtualTime time;
  auto reply = act("EXIT_APP", {{"delayMs", 120000}, {"code", 4}, {"reason", "update"}});
  EXPECT_EQ(reply, (Json{{"success", true}, {"delayMs", 120000}, {"code", 4}}));
  time.advance(std::chrono::milliseconds(59'999));
  EXPECT_TRUE(ports.processes.exitCodes.empty());
  time.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ports.processes.exitCodes, std::vector<int>{4});
  EXPECT_EQ(linesWith("Bridge [INF] EXIT_APP: terminating process (code=4, delayMs=120000, reason=update)").size(), 1u);

  EXPECT_EQ(act("EXIT_APP", {{"delayMs", -5.7}, {"code", 2.9}}),
            (Json{{"success", true}, {"delayMs", -5}, {"code", 2}}));
  EXPECT_EQ(ports.processes.exitCodes.size(), 1u) << "the reply goes out before the process ends";
  time.advance(Duration::zero());
  EXPECT_EQ(ports.processes.exitCodes, (std::vector<int>{4, 2}));
  EXPECT_EQ(linesWith("(code=2, delayMs=-5, reason=)").size(), 1u);

  for (Json bad : {Json("soon"), Json{{"delayMs", "10"}}, Json{{"reason", 1}}}) {
    EXPECT_THROW(act("EXIT_APP", bad), std::exception) << bad.dump();
  }
  time.advance(std::chrono::minutes(2));
  EXPECT_EQ(ports.processes.exitCodes.size(), 2u);
}

TEST_F(ProcessActionsTest, ExitCodesTheSystemCannotCarryAndDelaysBeyondTheRangeAreClamped) {
  kv::test::VirtualTime time;
  struct Case {
    Json payload;
    Json reply;       // delayMs and code as replied
    int status;       // what reaches the operating system
    Duration wait;    // until the process ends
    std::string log;  // the line that says what was clamped, or empty
  };
  const auto maxMs = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases{
      {{{"code", 256}},
       {{"delayMs", 0}, {"code", 256}},
       255,
       Duration::zero(),
       "Bridge [WRN] EXIT_APP: exit code 256 lies outside 0 to 255; the process will end with 255"},
      {{{"code", -1}},
       {{"delayMs", 0}, {"code", -1}},
       1,
       Duration::zero(),
       "EXIT_APP: exit code -1 lies outside 0 to 255; the process will end with 1"},
      {{{"code", 255}}, {{"delayMs", 0}, {"code", 255}}, 255, Duration::zero(), ""},
      {{{"delayMs", std::numeric_limits<std::uint64_t>::max()}, {"code", 3}},
       {{"delayMs", maxMs}, {"code", 3}},
       3,
       std::chrono::seconds(60),
       "Bridge [WRN] EXIT_APP: delayMs 18446744073709551615 lies beyond the 64-bit range; taken as "
       "9223372036854775807 and waiting 60000 ms"},
      {{{"delayMs", 1e300}, {"code", 1e300}},
       {{"delayMs", maxMs}, {"code", maxMs}},
       255,
       std::chrono::seconds(60),
       "EXIT_APP: exit code 1e+300 lies outside"},
      {{{"delayMs", -1e300}},
       {{"delayMs", std::numeric_limits<std::int64_t>::min()}, {"code", 0}},
       0,
       Duration::zero(),
       "EXIT_APP: delayMs -1e+300 lies beyond the 64-bit range"},
  };
  for (const auto& c : cases) {
    ports.processes.exitCodes.clear();
    sink.clear();
    EXPECT_EQ(act("EXIT_APP", c.payload).dump(),
              Json({{"success", true}, {"delayMs", c.reply["delayMs"]}, {"code", c.reply["code"]}}).dump())
        << c.payload.dump();
    if (c.wait > Duration::zero()) {
      time.advance(c.wait - std::chrono::milliseconds(1));
      EXPECT_TRUE(ports.processes.exitCodes.empty()) << c.payload.dump() << ": a wait that wrapped ends at once";
    }
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ports.processes.exitCodes, std::vector<int>{c.status}) << c.payload.dump();
    if (c.log.empty()) {
      EXPECT_TRUE(linesWith("[WRN]").empty()) << c.payload.dump();
    } else {
      EXPECT_EQ(linesWith(c.log).size(), 1u) << c.payload.dump();
    }
  }
}

// These actions take the whole message: a top-level field of the wrong type fails the call before
// anything runs, as for every other action that reads the message.
TEST_F(ProcessActionsTest, MistypedTopLevelFieldsFailTheCallOfEveryFileAndProcessAction) {
  kv::test::VirtualTime time;
  for (const char* action :
       {"DOWNLOAD_FILE", "SAVE_BASE64_FILE", "DELETE_FILE", "SAVE_FILE_TO_DOWNLOADS", "DOWNLOAD_TO_PATH", "EXTRACT_ZIP",
        "LIST_DIR", "DELETE_PATH", "FILE_EXISTS", "DIR_EXISTS", "READ_SYSTEM_FILE", "GET_APP_SUPPORT_DIR",
        "SPAWN_DETACHED_PROCESS", "RUN_COMMAND", "EXIT_APP"}) {
    for (const char* field : {R"("path":5)", R"("key":5)", R"("headers":{"a":1})"}) {
      const std::string message = std::string(R"({"action":")") + action + R"(",)" + field + R"(,"payload":null})";
      try {
        call(message);
        ADD_FAILURE() << message << " did not fail";
      } catch (const BridgeTypeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Type error: ", 0), 0u) << e.what();
      }
    }
  }
  time.advance(std::chrono::minutes(2));
  EXPECT_TRUE(ports.processes.exitCodes.empty()) << "EXIT_APP with a mistyped field ended the process";
  EXPECT_TRUE(sink.lines().empty());
}

}  // namespace
}  // namespace kv::bridge::test
