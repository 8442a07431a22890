#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestZip.h"
#include "bridge/ZipExtract.h"
#include "core/Errors.h"
#include "support/FileMode.h"
#include "support/TempDir.h"
#include "support/ZipPatch.h"

namespace kv::bridge::test {
namespace {

namespace fs = std::filesystem;

using kv::test::modeOf;
using kv::test::ScopedUmask;

TEST(ZipExtract, FilesKeepTheEntriesPermissionsLessTheUmaskButNeverSpecialBits) {
  struct Case {
    mode_t mask;
    const char* name;
    unsigned entryMode;  // 0: the archive records none
    mode_t expected;
  };
  const Case cases[] = {
      {022, "tool", 0755, 0755}, {077, "tool", 0755, 0700}, {022, "suid", 04755, 0755}, {022, "sgid", 02775, 0755},
      {002, "data", 0664, 0664}, {022, "plain", 0, 0644},   {077, "plain", 0, 0600},    {022, "readonly", 0444, 0444},
  };
  for (const auto& c : cases) {
    kv::test::TempDir dir;
    ScopedUmask scoped(c.mask);
    const auto zip = dir.path() / "a.zip";
    writeZip(zip, {{c.name, "#!/bin/sh\nexit 0\n", false, c.entryMode}});
    const auto out = dir.path() / "out";
    fs::create_directories(out);
    // A file already there (of another mode) is replaced, not written through.
    std::ofstream(out / c.name) << "old";
    ::chmod((out / c.name).c_str(), 0600);
    fs::create_hard_link(out / c.name, dir.path() / "other-name");
    EXPECT_EQ(extractZip(zip, out), 1u);
    EXPECT_EQ(modeOf(out / c.name), c.expected) << c.name << " umask " << std::oct << c.mask;
    std::ifstream other(dir.path() / "other-name");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "old");
  }
}

TEST(ZipExtract, AnArchiveBeyondTheLimitsIsRefusedBeforeAnythingIsWritten) {
  const sdk::UnpackLimits small{10'000, 3, 100, 4096};
  const std::string zeros(200'000, '\0');
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"many entries", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, " holds 4 entries; at most 3 are unpacked"},
      {"too large",
       {{"a", std::string(4'000, 'x')}, {"b", std::string(4'000, 'y')}, {"c", std::string(4'000, 'z')}},
       " unpacks to more than 10000 bytes"},
      {"too compressed", {{"zeros", zeros}}, ": zeros is compressed more than 100 to 1"},
  };
  for (const auto& c : cases) {
    kv::test::TempDir dir;
    const auto zip = dir.path() / "a.zip";
    writeZip(zip, c.entries);
    const auto out = dir.path() / "out";
    fs::create_directories(out);
    try {
      extractZip(zip, out, small);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const kv::Error& e) {
      EXPECT_EQ(std::string(e.what()), "The ZIP " + zip.string() + c.error) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(out)) << c.what;
  }
}

TEST(ZipExtract, AnEntryThatGivesMoreThanItDeclaresIsStoppedThere) {
  kv::test::TempDir dir;
  // Within every limit by its headers; 2 MB once inflated.
  auto bytes = zipBytes({{"ok.txt", "fine"}, {"bomb", std::string(2'000'000, 'z')}}, dir.path());
  kv::test::declareEntrySize(bytes, "bomb", 1000);
  const auto zip = dir.path() / "liar.zip";
  std::ofstream(zip, std::ios::binary) << bytes;
  const auto out = dir.path() / "out";
  fs::create_directories(out);
  try {
    extractZip(zip, out);
    ADD_FAILURE() << "no error";
  } catch (const kv::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The ZIP " + zip.string() + ": " + (out / "bomb").string() + " holds more than the archive says");
  }
  EXPECT_EQ(fs::file_size(out / "ok.txt"), 4u);
  EXPECT_LE(fs::file_size(out / "bomb"), 1000u);
}

}  // namespace
}  // namespace kv::bridge::test
