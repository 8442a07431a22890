#pragma once
#include <mutex>

#include "platform/System.h"

namespace kv::platform {

// System facts read from the kernel and /etc/os-release.
class LinuxSystem : public System {
 public:
  std::string osVersionText() override;
  // The application id and version of the build, and the build number build setting.
  PackageInfo packageInfo() override;

  // Device facts: uname, sysinfo, the user database, os-release, the machine id, sysfs, the
  // boot-time clock.
  DeviceDescription deviceDescription() override;
  std::optional<std::string> productUuid() override;
  std::int64_t uptimeMilliseconds() override;

 private:
  std::mutex deviceMutex_;
  std::optional<DeviceDescription> device_;
};

}  // namespace kv::platform
