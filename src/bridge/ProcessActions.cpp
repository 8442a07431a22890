#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <list>

#include "bridge/ActionTable.h"
#include "bridge/CaughtError.h"
#include "bridge/PayloadMembers.h"
#include "core/Timer.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "logging/file/LogFileSink.h"
#include "platform/Ports.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using A = BridgeActionFromSdk;

constexpr Logger kLog{tags::Bridge};
constexpr std::int64_t kLongestExitDelayMs = 60'000;

asio::awaitable<Json> spawnDetachedProcess(BridgeContext&, const ActionCall& call) {
  try {
    const Json& payload = objectPayload(call.map);
    auto exePath = optionalText(payload, "exePath");
    auto args = optionalTextList(payload, "args").value_or(std::vector<std::string>{});
    if (!exePath || exePath->empty()) co_return failure("Missing \"exePath\" in payload");
    if (!fs::is_regular_file(*exePath)) co_return failure("Executable not found: " + *exePath);
    Json reply = success();
    reply["pid"] = platform::processes().spawnDetached(*exePath, args);
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

asio::awaitable<Json> runCommand(BridgeContext&, const ActionCall& call) {
  try {
    auto it = call.map.find("payload");
    if (it == call.map.end() || !it->is_object()) co_return failure("Missing payload with command");
    auto command = optionalText(*it, "command");
    auto args = optionalTextList(*it, "args").value_or(std::vector<std::string>{});
    if (!command || command->empty()) co_return failure("Missing \"command\" in payload");
    auto output = co_await platform::processes().run(*command, std::move(args));
    Json reply = success();
    reply["exitCode"] = output.exitCode;
    reply["stdout"] = std::move(output.standardOutput);
    reply["stderr"] = std::move(output.standardError);
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

// A JSON number as a whole number: the fraction dropped, saturated at the ends of the range.
std::int64_t wholeNumber(const std::optional<double>& value) {
  if (!value) return 0;
  const double t = std::trunc(*value);
  if (t >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

std::int64_t wholeMember(const Json& payload, const char* name) {
  auto it = payload.find(name);
  if (it != payload.end() && it->is_number_integer()) return it->get<std::int64_t>();
  return wholeNumber(optionalNumber(payload, name));
}

// Exit timers wait here until they fire; none can be cancelled.
std::list<Timer>& exitTimers() {
  static std::list<Timer> timers;
  return timers;
}

asio::awaitable<Json> exitApp(BridgeContext&, const ActionCall& call) {
  const Json& payload = objectPayload(call.map);
  const std::int64_t delayMs = wholeMember(payload, "delayMs");
  const std::int64_t code = wholeMember(payload, "code");
  const std::string reason = optionalText(payload, "reason").value_or("");
  const auto wait = std::chrono::milliseconds(std::clamp<std::int64_t>(delayMs, 0, kLongestExitDelayMs));

  auto executor = co_await asio::this_coro::executor;
  auto& timers = exitTimers();
  auto& timer = timers.emplace_back(executor);
  auto self = std::prev(timers.end());
  timer.start(wait, [self, delayMs, code, reason] {
    kLog.info("EXIT_APP: terminating process (code=" + std::to_string(code) + ", delayMs=" + std::to_string(delayMs) +
              ", reason=" + reason + ")");
    // The line must be on disk before the process is gone.
    LogFileSink::instance().flushAtExit();
    try {
      platform::processes().exitProcess(static_cast<int>(code));
    } catch (...) {
      std::_Exit(static_cast<int>(code));  // no port: the process still ends as asked
    }
    exitTimers().erase(self);  // reached only where ending the process is simulated
  });

  Json reply = success();
  reply["delayMs"] = delayMs;
  reply["code"] = code;
  co_return reply;
}

}  // namespace

void registerProcessActions(ActionTable& table) {
  table.set(A::spawnDetachedProcess, {false, spawnDetachedProcess});
  table.set(A::runCommand, {false, runCommand});
  table.set(A::exitApp, {false, exitApp});
}

}  // namespace kv::bridge
