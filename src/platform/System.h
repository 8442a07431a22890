#pragma once
#include <string>

namespace kv::platform {

// The application's package: its id, version and build number.
struct PackageInfo {
  std::string packageName;
  std::string version;
  std::string buildNumber;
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
};

}  // namespace kv::platform
