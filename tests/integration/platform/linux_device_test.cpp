// LinuxSystem's device facts against the kernel's and the distribution's own files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "platform/LinuxSystem.h"

namespace kv::platform {
namespace {

// A file that cannot be opened gives an empty string, which the machine-id check further down uses
// to skip itself. Trailing newlines are dropped so that a kernel file compares equal to a bare
// value.
std::string fileText(const char* path) {
  std::ifstream in(path);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// KEY's value in os-release, read naively (the test files quote with " only).
std::optional<std::string> osReleaseValue(const std::string& key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // The "=" in the prefix keeps ID from matching ID_LIKE=, and matching at the line start keeps
    // NAME from matching PRETTY_NAME=.
    if (!line.starts_with(key + "=")) continue;
    auto value = line.substr(key.size() + 1);
    // A value of "12" with its quotes has four characters, so substr(1, 2) leaves 12. An unquoted
    // value passes through unchanged.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

TEST(LinuxDevice, DescriptionMatchesProcAndOsRelease) {
  LinuxSystem system;
  const auto d = system.deviceDescription();
  EXPECT_EQ(d.computerName, fileText("/proc/sys/kernel/hostname"));
  EXPECT_EQ(d.kernelRelease, fileText("/proc/sys/kernel/osrelease"));

  std::istringstream cpuinfo(fileText("/proc/cpuinfo"));
  int processors = 0;
  for (std::string line; std::getline(cpuinfo, line);) processors += line.starts_with("processor");
  EXPECT_EQ(d.numberOfCores, processors);

  std::istringstream meminfo(fileText("/proc/meminfo"));
  std::string key;
  long long kib = 0;
  // From "MemTotal: 16384000 kB" this reads the key and 16384000. The integer division below makes
  // that 16000, so the reported size has to be rounded down as well.
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_EQ(d.systemMemoryInMegabytes, kib / 1024);

  EXPECT_EQ(d.name, osReleaseValue("NAME"));
  EXPECT_EQ(d.id, osReleaseValue("ID"));
  EXPECT_EQ(d.versionId, osReleaseValue("VERSION_ID"));
  EXPECT_EQ(d.prettyName, osReleaseValue("PRETTY_NAME"));
  EXPECT_EQ(d.versionCodename, osReleaseValue("VERSION_CODENAME"));
  EXPECT_FALSE(d.userName.empty());

  const auto machineId = fileText("/etc/machine-id");
  if (!machineId.empty()) {
    ASSERT_TRUE(d.deviceId);
    EXPECT_TRUE(std::regex_match(*d.deviceId, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))) << *d.deviceId;
    // Never the machine id itself.
    std::string bare = *d.deviceId;
    // Without its dashes the id has 32 hex digits, the same form as the machine id, so the two can
    // be compared directly.
    std::erase(bare, '-');
    EXPECT_NE(bare, machineId);
  }
  EXPECT_EQ(system.deviceDescription().deviceId, d.deviceId);
}

TEST(LinuxDevice, UptimeFollowsTheBootClock) {
  LinuxSystem system;
  auto seconds = [] { return std::stod(fileText("/proc/uptime")); };
  // The two file reads bracket the call, so its result must lie between them however long the test
  // is held up.
  const double before = seconds();
  const auto ms = system.uptimeMilliseconds();
  const double after = seconds();
  // /proc/uptime has a resolution of 10 ms.
  EXPECT_GE(ms, static_cast<std::int64_t>(before * 1000) - 10);
  EXPECT_LE(ms, static_cast<std::int64_t>(after * 1000) + 10);
}

TEST(LinuxDevice, ProductUuidIsTheFirmwareFileWhenReadable) {
  LinuxSystem system;
  std::ifstream in("/sys/class/dmi/id/product_uuid");
  if (in) {
    // Unlike fileText, this keeps the trailing newline: productUuid has to return the file's bytes
    // untrimmed.
    EXPECT_EQ(system.productUuid(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  } else {
    EXPECT_EQ(system.productUuid(), std::nullopt);
  }
}

}  // namespace
}  // namespace kv::platform
