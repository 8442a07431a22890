/*
 * Describes the operating system and the application's package, joining the distribution's name
 * with the kernel's.
 */
#include "platform/LinuxSystem.h"

#include <sys/utsname.h>

#include <string>

#include "core/BuildConfig.h"
#include "platform/OsRelease.h"

namespace kv::platform {

namespace {
std::string distributionName() {
  const auto fields = readOsRelease();
  auto it = fields.find("PRETTY_NAME");
  return it == fields.end() ? std::string() : it->second;
}
}  // namespace

std::string LinuxSystem::osVersionText() {
  utsname u{};
  // A failed uname leaves plain "Linux". With both parts known the text looks like "Name 1.0
  // (Linux 6.1.0)"; without a distribution name the kernel part stands alone.
  std::string kernel = uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : std::string("Linux");
  const std::string distro = distributionName();
  return distro.empty() ? kernel : distro + " (" + kernel + ")";
}

PackageInfo LinuxSystem::packageInfo() {
  return {build::kApplicationId, build::kVersion, build::kBuildNumber};
}

}  // namespace kv::platform
