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

// A JSON number as a whole number: the fraction dropped, saturated at the ends of the 64-bit range
// (`saturated` tells when that happened).
std::int64_t wholeMember(const Json& payload, const char* name, bool& saturated) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  auto it = payload.find(name);
  if (it != payload.end() && it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    saturated = value > static_cast<std::uint64_t>(kMax);
    return saturated ? kMax : static_cast<std::int64_t>(value);
  }
  if (it != payload.end() && it->is_number_integer()) return it->get<std::int64_t>();
  const auto value = optionalNumber(payload, name);
  if (!value) return 0;
  const double t = std::trunc(*value);
  // 2^63 is the first double past the range; -2^63 itself fits.
  saturated = t >= 9223372036854775808.0 || t < -9223372036854775808.0;
  if (saturated) return t > 0 ? kMax : kMin;
  return static_cast<std::int64_t>(t);
}

// The operating system keeps only the low eight bits of an exit code: a code outside 0 to 255
// becomes the nearest of 1 to 255, so a failure never reaches the system as success (256 as 0).
int exitStatus(std::int64_t code) {
  if (code >= 0 && code <= 255) return static_cast<int>(code);
  return code < 0 ? 1 : 255;
}

// Exit timers wait here until they fire; none can be cancelled.
std::list<Timer>& exitTimers() {
  static std::list<Timer> timers;
  return timers;
}

asio::awaitable<Json> exitApp(BridgeContext&, const ActionCall& call) {
  const Json& payload = objectPayload(call.map);
  bool delaySaturated = false;
  const std::int64_t delayMs = wholeMember(payload, "delayMs", delaySaturated);
  bool codeSaturated = false;  // shows as a code outside 0 to 255
  const std::int64_t code = wholeMember(payload, "code", codeSaturated);
  const std::string reason = optionalText(payload, "reason").value_or("");
  const auto wait = std::chrono::milliseconds(std::clamp<std::int64_t>(delayMs, 0, kLongestExitDelayMs));
  const int status = exitStatus(code);
  if (delaySaturated) {
    kLog.warn("EXIT_APP: delayMs " + payload.at("delayMs").dump() + " lies beyond the 64-bit range; taken as " +
              std::to_string(delayMs) + " and waiting " + std::to_string(wait.count()) + " ms");
  }
  if (status != code) {
    kLog.warn("EXIT_APP: exit code " + payload.at("code").dump() +
              " lies outside 0 to 255; the process will end with " + std::to_string(status));
  }

  auto executor = co_await asio::this_coro::executor;
  auto& timers = exitTimers();
  auto& timer = timers.emplace_back(executor);
  auto self = std::prev(timers.end());
  timer.start(wait, [self, delayMs, code, status, reason] {
    kLog.info("EXIT_APP: terminating process (code=" + std::to_string(code) + ", delayMs=" + std::to_string(delayMs) +
              ", reason=" + reason + ")");
    // The line must be on disk before the process is gone.
    LogFileSink::instance().flushAtExit();
    try {
      platform::processes().exitProcess(status);
    } catch (...) {
      std::_Exit(status);  // no port: the process still ends as asked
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
  table.set(A::spawnDetachedProcess, {true, spawnDetachedProcess});
  table.set(A::runCommand, {true, runCommand});
  table.set(A::exitApp, {true, exitApp});
}

}  // namespace kv::bridge
