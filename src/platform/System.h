#pragma once
#include <string>

namespace kv::platform {

// Facts about the machine and the operating system.
class System {
 public:
  virtual ~System() = default;
  // Human-readable operating-system version: kernel and distribution.
  virtual std::string osVersionText() = 0;
};

}  // namespace kv::platform
