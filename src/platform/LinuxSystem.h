#pragma once
#include "platform/System.h"

namespace kv::platform {

// System facts read from the kernel and /etc/os-release.
class LinuxSystem : public System {
 public:
  std::string osVersionText() override;
};

}  // namespace kv::platform
