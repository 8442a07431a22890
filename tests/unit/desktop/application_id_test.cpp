/*
 * Checks how the application id follows from the data folder. The default folder keeps the base
 * id, and another folder gets the base plus a suffix that depends on its resolved path.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/ApplicationId.h"
#include "support/TempDir.h"

using kv::platform::applicationIdFor;
namespace fs = std::filesystem;

namespace {

constexpr const char* kBase = "dev.kvshell.KVShell";

// What the session bus and GApplication accept: dot-separated elements of [A-Za-z0-9_-], none
// starting with a digit, at most 255 characters.
bool validBusName(const std::string& id) {
  // The trailing + requires at least one dot, so a single element is not a valid name.
  static const std::regex element("[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+");
  return id.size() <= 255 && std::regex_match(id, element);
}

}  // namespace

TEST(ApplicationId, TheDefaultDataFolderKeepsTheBuildsId) {
  kv::test::TempDir dir;
  const auto data = dir.path() / "kvshell";
  EXPECT_EQ(applicationIdFor(kBase, data, data), kBase);
  // The .. and the trailing slash resolve to the default folder, so this spelling must not get a
  // suffix.
  EXPECT_EQ(applicationIdFor(kBase, dir.path() / "x" / ".." / "kvshell" / "", data), kBase);
}

TEST(ApplicationId, EverySpellingOfOneFolderGivesOneIdAndOtherFoldersOthers) {
  kv::test::TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_symlink(dir.path() / "a", dir.path() / "link");
  const auto defaultFolder = dir.path() / "default";

  const auto a = applicationIdFor(kBase, dir.path() / "a", defaultFolder);
  EXPECT_NE(a, kBase);
  EXPECT_TRUE(a.starts_with(std::string(kBase) + ".")) << a;
  EXPECT_TRUE(validBusName(a)) << a;
  // Folder b does not exist at this point, so b/../a has to be resolved without it. The link must
  // lead to the same id as its target.
  for (const auto& spelling : {dir.path() / "a" / "", dir.path() / "b" / ".." / "a", dir.path() / "link"}) {
    EXPECT_EQ(applicationIdFor(kBase, spelling, defaultFolder), a) << spelling;
  }

  // A folder that does not exist yet (first start) is named the same before and after it exists.
  const auto b = applicationIdFor(kBase, dir.path() / "b", defaultFolder);
  fs::create_directories(dir.path() / "b");
  EXPECT_EQ(applicationIdFor(kBase, dir.path() / "b", defaultFolder), b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(validBusName(b)) << b;
}

TEST(ApplicationId, SettingsWithoutDataDirKeepTheBuildsId) {
  kv::Settings settings = kv::Settings::defaults();
  EXPECT_EQ(applicationIdFor(kBase, settings), kBase);
  kv::test::TempDir dir;
  settings.dataDir = dir.path() / "data";
  // The empty default folder matches neither path, and the id is still the same: once a folder is
  // not the default, the default has no influence on the suffix.
  EXPECT_EQ(applicationIdFor(kBase, settings), applicationIdFor(kBase, dir.path() / "data", ""));
  EXPECT_NE(applicationIdFor(kBase, settings), kBase);
}
