/*
 * Checks the permission bits of files and folders, from the umask helpers through atomic writes
 * and folder tightening up to the storage service. Private data must end at 0600 for files and
 * 0700 for folders whatever the umask is, while files meant for the user follow the umask. The
 * umask belongs to the whole process, so the tests set it explicitly before they compare modes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/FileModes.h"
#include "logging/LogSink.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FileMode.h"
#include "support/FreshServices.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

using kv::test::modeOf;
using kv::test::ScopedUmask;

TEST(FileModes, UmaskIsReadWithoutChangingIt) {
  for (mode_t mask : {0022, 0077, 0002}) {
    ScopedUmask scoped(mask);
    EXPECT_EQ(kv::currentUmask(), mask);
    EXPECT_EQ(kv::withUmask(0666), 0666 & ~mask);
    // umask() returns the previous mask, so this shows that the two calls above left it as it was.
    EXPECT_EQ(::umask(mask), mask);
  }
}

TEST(FileModes, AtomicWritesGiveTheModeOfTheirKindWhateverTheUmask) {
  struct Case {
    mode_t mask;
    kv::FileAccess access;
    mode_t expected;
  };
  // Owner-only modes are exact: with mask 0277 a plain create with 0600 would end at 0400, yet
  // 0600 is expected. The other kind is 0666 without the mask bits, so 0002 gives 0664.
  const Case cases[] = {
      {0022, kv::FileAccess::ownerOnly, 0600}, {0000, kv::FileAccess::ownerOnly, 0600},
      {0277, kv::FileAccess::ownerOnly, 0600}, {0022, kv::FileAccess::userUmask, 0644},
      {0077, kv::FileAccess::userUmask, 0600}, {0002, kv::FileAccess::userUmask, 0664},
  };
  kv::test::TempDir dir;
  for (const auto& c : cases) {
    ScopedUmask scoped(c.mask);
    const auto file = dir.path() / "f";
    // Replacing a file of another mode gives the new mode too.
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0755);
    // The old file has mode 0755, which none of the cases expects, so a mode carried over from it
    // would show.
    kv::writeFileAtomically(file, "new", c.access);
    EXPECT_EQ(modeOf(file), c.expected) << std::oct << c.mask << " " << static_cast<int>(c.access);
    EXPECT_EQ(kv::readWholeFile(file), "new");
  }
}

TEST(FileModes, PrivateFolderIsMadeAndTightened) {
  ScopedUmask scoped(0022);
  kv::test::TempDir dir;
  const auto fresh = dir.path() / "a" / "b";
  kv::ensurePrivateFolder(fresh);
  EXPECT_EQ(modeOf(fresh), 0700u);
  const auto old = dir.path() / "old";
  fs::create_directories(old / "inner");
  ::chmod(old.c_str(), 0755);
  std::ofstream(old / "inner" / "record.enc") << "x";
  ::chmod((old / "inner" / "record.enc").c_str(), 0664);
  std::ofstream(dir.path() / "outside") << "x";
  ::chmod((dir.path() / "outside").c_str(), 0644);
  fs::create_symlink(dir.path() / "outside", old / "link");
  // The three are old, inner and record.enc. The link is not counted, and since chmod follows
  // links, the mode of its target is checked below.
  EXPECT_EQ(kv::tightenTree(old), 3u);
  EXPECT_EQ(modeOf(old), 0700u);
  EXPECT_EQ(modeOf(old / "inner"), 0700u);
  EXPECT_EQ(modeOf(old / "inner" / "record.enc"), 0600u);
  EXPECT_EQ(modeOf(dir.path() / "outside"), 0644u) << "a link's target is not the shell's";
}

class StorageModesTest : public ::testing::Test {
 protected:
  // Crypto operations throw a StateError until init() has run, so this comes before any storage
  // work.
  void SetUp() override { kv::test::runCore(kv::CryptoService::instance().init()); }
  fs::path root() { return ports.paths.applicationSupportDir(); }

  kv::test::FakePorts ports;
  kv::test::FreshServices<kv::CryptoService, kv::LocalStorageService> services;
};

TEST_F(StorageModesTest, AnOlderInstallationIsMadePrivateAtStartAndNewRecordsAreTooUnderAnyUmask) {
  // With a mask of 0 nothing is stripped from new files, so a private mode has to come from the
  // storage code itself.
  ScopedUmask scoped(0);
  const auto record = root() / "__global" / "old.enc";
  fs::create_directories(record.parent_path());
  std::ofstream(record) << "x";
  ::chmod(root().c_str(), 0755);
  ::chmod(record.c_str(), 0644);
  // A file below the same root that is not a record. It keeps 0644 through init(), while the root
  // folder above it is closed to 0700.
  const auto bundleFile = root() / "static-sdk-assets" / "sdk" / "index.html";
  fs::create_directories(bundleFile.parent_path());
  std::ofstream(bundleFile) << "x";
  ::chmod(bundleFile.c_str(), 0644);

  auto& storage = kv::LocalStorageService::instance();
  kv::test::runCore(storage.init());
  EXPECT_EQ(modeOf(root()), 0700u);
  EXPECT_EQ(modeOf(record), 0600u);
  EXPECT_EQ(modeOf(bundleFile), 0644u) << "only the records are rewritten";

  kv::test::runCore(storage.writeJson(kv::StorageNamespace::global, "fresh", nlohmann::ordered_json::object()));
  EXPECT_EQ(modeOf(storage.keyFilePath(kv::StorageNamespace::global, "fresh")), 0600u);
  // A page's download is the user's file.
  const auto saved = kv::test::runCore(storage.saveDownloadedFile("p/a.bin", "x"));
  // Downloads follow the umask: 0666 with no bits masked stays 0666.
  EXPECT_EQ(modeOf(saved), 0666u);
}

}  // namespace
