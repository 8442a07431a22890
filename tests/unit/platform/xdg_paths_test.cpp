/*
 * Checks that the temporary folder belongs to the user alone: the default one is made under TMPDIR
 * with the user's id in its name, and privateFolderIn either closes an existing folder to others
 * or throws.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/Errors.h"
#include "platform/XdgPaths.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// lstat does not follow links, so a link in the folder's place would show its own mode. The mask
// keeps the setuid, setgid and sticky bits, so a stray one fails the comparison.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(XdgPaths, DefaultTemporaryFolderIsPrivateToTheUser) {
  kv::test::TempDir shared;
  const char* before = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", shared.path().c_str(), 1);
  kv::Settings settings = kv::Settings::defaults();
  kv::platform::XdgPaths paths(settings);
  const auto tmp = paths.temporaryDir();
  // Put back before the assertions, since a failing ASSERT returns at once and would leave TMPDIR
  // changed for later tests.
  if (before) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(tmp);
  EXPECT_EQ(*tmp, shared.path() / ("kvshell-" + std::to_string(::getuid())));
  EXPECT_EQ(modeOf(*tmp), 0700u);
}

TEST(XdgPaths, APrivateFolderThatIsNoPlainFolderOfTheUserIsRefused) {
  kv::test::TempDir base;
  // An existing folder left open to others is closed again.
  fs::create_directory(base.path() / "open");
  fs::permissions(base.path() / "open", fs::perms::all);
  EXPECT_EQ(kv::platform::privateFolderIn(base.path(), "open"), base.path() / "open");
  EXPECT_EQ(modeOf(base.path() / "open"), 0700u);
  // Someone else's link or file in its place is never used.
  fs::create_directory(base.path() / "elsewhere");
  fs::create_directory_symlink(base.path() / "elsewhere", base.path() / "link");
  std::ofstream(base.path() / "file") << "x";
  // The link leads to a real folder, yet is refused for being a link.
  for (const char* name : {"link", "file"}) {
    EXPECT_THROW(kv::platform::privateFolderIn(base.path(), name), kv::Error) << name;
  }
  // Only root can give a folder to another user, so other users skip this part.
  if (::getuid() == 0) {
    // As root, a folder of another user stands for one planted by someone else.
    fs::create_directory(base.path() / "theirs");
    ASSERT_EQ(::chown((base.path() / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_THROW(kv::platform::privateFolderIn(base.path(), "theirs"), kv::Error);
  }
}

}  // namespace
