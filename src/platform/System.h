#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

// The application's package: its id, version and build number.
struct PackageInfo {
  std::string packageName;
  std::string version;
  std::string buildNumber;
};

// The machine as the device actions describe it; absent operating-system facts are none.
struct DeviceDescription {
  std::string computerName;
  int numberOfCores = 0;
  std::int64_t systemMemoryInMegabytes = 0;
  std::string userName;
  // The operating-system release fields, by their os-release names.
  std::optional<std::string> name, version, id;
  std::optional<std::vector<std::string>> idLike;
  std::optional<std::string> versionCodename, versionId, prettyName, buildId, variant, variantId;
  std::string kernelRelease;
  std::optional<std::string> deviceId;  // a lower-case UUID
};

// Facts about the machine and the operating system.
class System {
 public:
  virtual ~System() = default;
  // Human-readable operating-system version: kernel and distribution.
  virtual std::string osVersionText() = 0;
  // Rules about Windows builds apply only where the running system is Windows.
  virtual bool isWindows() { return false; }
  // Throws when the platform cannot tell.
  virtual PackageInfo packageInfo() = 0;

  // Device facts. Read once and kept; throws when the machine cannot be described.
  virtual DeviceDescription deviceDescription() = 0;
  // The firmware's product UUID as stored, read anew; none when it cannot be read.
  virtual std::optional<std::string> productUuid() = 0;
  // Milliseconds since the system started, suspended time included; throws when unknown.
  virtual std::int64_t uptimeMilliseconds() = 0;
};

}  // namespace kv::platform
