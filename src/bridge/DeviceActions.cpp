/*
 * Answers a page's questions about the machine and the installed build, reading the system port
 * anew where a value is needed. The handlers keep no state but differ in how they fail: the device
 * id throws when no source yields one, an unreadable uptime is logged and answered with a number,
 * and version and build number let the port's exceptions through to the caller.
 */
#include <algorithm>
#include <cctype>

#include "bridge/ActionTable.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/PlatformName.h"
#include "platform/Ports.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

constexpr Logger kApp{tags::App};
constexpr Logger kUptime{tags::Uptime};

// Firmware values that name no machine.
constexpr std::string_view kUuidPlaceholders[] = {"ffffffff-ffff-ffff-ffff-ffffffffffff",
                                                  "00000000-0000-0000-0000-000000000000"};

std::string lower(std::string text) {
  // The character is taken as unsigned because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), space);
  // The reverse search's base() points just past the last character that is not a space.
  auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
  // For blank text the two searches cross, begin at the end and end at the start, so the check is
  // needed before building a string from the range.
  return begin < end ? std::string(begin, end) : std::string();
}

template <class T>
Json orNull(const std::optional<T>& value) {
  // An unset value stays in the reply as an explicit null, so the member is present either way.
  return value ? Json(*value) : Json();
}

// The description's members in their documented order, then `platform`.
Json deviceJson(const platform::DeviceDescription& d) {
  Json out = Json::object();
  out["computerName"] = d.computerName;
  out["numberOfCores"] = d.numberOfCores;
  out["systemMemoryInMegabytes"] = d.systemMemoryInMegabytes;
  out["userName"] = d.userName;
  out["name"] = orNull(d.name);
  out["version"] = orNull(d.version);
  out["id"] = orNull(d.id);
  out["idLike"] = orNull(d.idLike);
  out["versionCodename"] = orNull(d.versionCodename);
  out["versionId"] = orNull(d.versionId);
  out["prettyName"] = orNull(d.prettyName);
  out["buildId"] = orNull(d.buildId);
  out["variant"] = orNull(d.variant);
  out["variantId"] = orNull(d.variantId);
  out["kernelRelease"] = d.kernelRelease;
  out["deviceId"] = orNull(d.deviceId);
  out["platform"] = platform::kPlatformName;
  return out;
}

// The firmware's UUID, read anew on every call, else the description's device id.
asio::awaitable<Json> deviceId(BridgeContext&, const ActionCall&) {
  auto& system = platform::system();
  std::optional<std::string> id;
  try {
    if (auto raw = system.productUuid()) {
      // Trimmed and lower-cased before the comparison, because the placeholders are lower-case and
      // the match is exact; an upper-case FFFFFFFF form or a trailing newline would otherwise slip
      // past it.
      auto uuid = lower(trimmed(*raw));
      if (!uuid.empty() &&
          std::find(std::begin(kUuidPlaceholders), std::end(kUuidPlaceholders), uuid) == std::end(kUuidPlaceholders)) {
        id = std::move(uuid);
      }
    }
  } catch (const std::exception&) {
    // The description's id stands in.
  }
  // Reached when the firmware gave nothing, a blank, a placeholder or an exception. The second
  // source has its own try, so its failure also ends in the single error below.
  if (!id) {
    try {
      id = system.deviceDescription().deviceId;
    } catch (const std::exception&) {
      // No identifier at all: failed below.
    }
  }
  // An empty id from the description counts as none.
  if (!id || id->empty()) throw Error("Failed to retrieve device ID on " + std::string(platform::kPlatformName));
  // The firmware's id is already lower-case; this call is for the description's id, which was
  // taken as it came.
  co_return lower(*id);
}

asio::awaitable<Json> deviceInfo(BridgeContext&, const ActionCall&) {
  // Read outside the try: a failure to get the description fails the page's call, while only a
  // failure to encode it leads to the reduced reply below.
  const auto description = platform::system().deviceDescription();
  try {
    // Through JSON text and back: text JSON cannot carry (bytes that are not UTF-8) fails here
    // instead of in the reply.
    co_return Json::parse(deviceJson(description).dump());
  } catch (const std::exception& e) {
    kApp.error("Failed to encode device info: " + errorText(e));
  }
  // The reduced reply carries the platform alone, so a page must expect the other members to be
  // missing.
  Json out = Json::object();
  out["platform"] = platform::kPlatformName;
  co_return out;
}

asio::awaitable<Json> appVersion(BridgeContext&, const ActionCall&) {
  co_return platform::system().packageInfo().version;
}

asio::awaitable<Json> buildNumber(BridgeContext&, const ActionCall&) {
  co_return platform::system().packageInfo().buildNumber;
}

asio::awaitable<Json> deviceType(BridgeContext&, const ActionCall&) {
  co_return "desktop";
}

asio::awaitable<Json> systemUptime(BridgeContext&, const ActionCall&) {
  try {
    co_return platform::system().uptimeMilliseconds();
  } catch (const std::exception& e) {
    kUptime.error("getSystemUptime", e);
  }
  // Reached only after a failed read; the cause is in the log, not in the reply.
  co_return 0;
}

}  // namespace

void registerDeviceActions(ActionTable& table) {
  table.set(A::getDeviceId, {false, deviceId});
  table.set(A::getDeviceInfo, {false, deviceInfo});
  table.set(A::getVersion, {false, appVersion});
  table.set(A::getBuildNumber, {false, buildNumber});
  table.set(A::getDeviceType, {false, deviceType});
  table.set(A::getSystemUptime, {false, systemUptime});
}

}  // namespace kv::bridge
