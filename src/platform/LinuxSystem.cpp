#include "platform/LinuxSystem.h"

#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "core/BuildConfig.h"

namespace kv::platform {

namespace {
// PRETTY_NAME of os-release, without its quotes.
std::string distributionName() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string v = line.substr(12);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      return v;
    }
  }
  return {};
}
}  // namespace

std::string LinuxSystem::osVersionText() {
  utsname u{};
  std::string kernel = uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : std::string("Linux");
  const std::string distro = distributionName();
  return distro.empty() ? kernel : distro + " (" + kernel + ")";
}

PackageInfo LinuxSystem::packageInfo() {
  return {build::kApplicationId, build::kVersion, build::kBuildNumber};
}

}  // namespace kv::platform
