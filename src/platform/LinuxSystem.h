#pragma once
#include "platform/System.h"

namespace kv::platform {

// System facts read from the kernel and /etc/os-release.
class LinuxSystem : public System {
 public:
  std::string osVersionText() override;
  // The application id and version of the build, and the build number build setting.
  PackageInfo packageInfo() override;
};

}  // namespace kv::platform
