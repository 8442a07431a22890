/*
 * Collects facts about the machine from system calls, the user database, os-release and the
 * machine id. The description is put together once, under a lock, and later calls get a copy of
 * it. The product UUID and the uptime are read afresh at each call. A failing uname, sysinfo or
 * clock call throws, while absent os-release fields are simply left without a value.
 */
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/BuildConfig.h"
#include "core/Errors.h"
#include "platform/LinuxSystem.h"
#include "platform/MachineId.h"
#include "platform/OsRelease.h"

namespace kv::platform {

namespace {

std::string userName() {
  std::string buffer(16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no entry, so found is checked too. The name lies in
  // buffer and is copied into the result before buffer goes.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::optional<std::string> field(const std::map<std::string, std::string>& fields, const char* key) {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

// Splits at white space; runs of it give no empty words.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

DeviceDescription describe() {
  utsname u{};
  if (uname(&u) != 0) throw Error(std::string("Cannot read the system's name: ") + std::strerror(errno));
  struct sysinfo info {};
  if (sysinfo(&info) != 0) throw Error(std::string("Cannot read the system's memory size: ") + std::strerror(errno));
  DeviceDescription d;
  d.computerName = u.nodename;
  d.numberOfCores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes make 16384 megabytes.
  // Widening first keeps the product from overflowing where long has 32 bits.
  d.systemMemoryInMegabytes =
      static_cast<std::int64_t>(static_cast<unsigned long long>(info.totalram) * info.mem_unit / (1024 * 1024));
  d.userName = userName();
  const auto os = readOsRelease();
  d.name = field(os, "NAME");
  d.version = field(os, "VERSION");
  d.id = field(os, "ID");
  if (auto like = field(os, "ID_LIKE")) d.idLike = words(*like);
  d.versionCodename = field(os, "VERSION_CODENAME");
  d.versionId = field(os, "VERSION_ID");
  d.prettyName = field(os, "PRETTY_NAME");
  d.buildId = field(os, "BUILD_ID");
  d.variant = field(os, "VARIANT");
  d.variantId = field(os, "VARIANT_ID");
  d.kernelRelease = u.release;
  // The device id is derived for this application, and is not set when the machine id is absent or
  // malformed.
  if (auto machineId = readMachineIdText()) d.deviceId = appSpecificMachineUuid(*machineId, build::kApplicationId);
  return d;
}

}  // namespace

DeviceDescription LinuxSystem::deviceDescription() {
  std::lock_guard lock(deviceMutex_);
  // If describe throws, device_ stays empty and the next call tries again.
  if (!device_) device_ = describe();
  return *device_;
}

std::optional<std::string> LinuxSystem::productUuid() {
  // Linux usually lets only root read this file, so having no value is an ordinary result.
  std::ifstream in("/sys/class/dmi/id/product_uuid");
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  // The text is returned as read, with its line end.
  return text;
}

std::int64_t LinuxSystem::uptimeMilliseconds() {
  timespec ts{};
  // This clock also counts the time the system was suspended, unlike CLOCK_MONOTONIC.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) throw Error(std::string("CLOCK_BOOTTIME: ") + std::strerror(errno));
  // 12 s and 345678901 ns give 12345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace kv::platform
