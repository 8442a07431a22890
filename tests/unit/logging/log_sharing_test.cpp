/*
 * Shares the log folder as a zip archive and reads that archive back with libzip to compare names,
 * modes and times. shareLogs() returns false when there is nothing to share, true once logs.zip
 * lies in the temporary folder, and throws when there is no such folder. Sharing needs an
 * initialised sink, and it writes the sink's pending lines before it packs the files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <map>

#include "core/Errors.h"
#include "logging/file/LogDays.h"
#include "logging/file/LogFileSink.h"
#include "logging/file/LogSharing.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"

namespace {

namespace fs = std::filesystem;
using kv::LogFileSink;
using kv::test::runCore;

struct Entry {
  std::uint16_t method;
  std::uint32_t mode;
  std::time_t mtime;
};

// Keyed by entry name, with folders ending in "/". An archive that cannot be opened fails the test
// and gives an empty map.
std::map<std::string, Entry> entriesOf(const fs::path& archive) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  std::map<std::string, Entry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    // For entries made on Unix, the upper 16 bits of the external attributes hold the st_mode
    // value, hence the shift below.
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &attr);
    // Whole seconds come from the extended timestamp field; the DOS time has two-second steps.
    std::time_t mtime = st.mtime;
    zip_uint16_t len = 0;
    const zip_uint8_t* ut =
        zip_file_extra_field_get_by_id(z, static_cast<zip_uint64_t>(i), 0x5455, 0, &len, ZIP_FL_CENTRAL);
    // The field is a flag byte followed by four bytes of seconds, lowest byte first, so it needs
    // at least five bytes. Bit 0 of the flags says that the modification time is present.
    if (ut && len >= 5 && (ut[0] & 1)) mtime = ut[1] | (ut[2] << 8) | (ut[3] << 16) | (std::time_t{ut[4]} << 24);
    EXPECT_LE(std::abs(mtime - st.mtime), 2);
    out[st.name] = {st.comp_method, attr >> 16, mtime};
  }
  zip_close(z);
  return out;
}

class LogSharingTest : public ::testing::Test {
 protected:
  void SetUp() override { runCore(kv::CryptoService::instance().init()); }
  fs::path logFolder() { return ports.paths.applicationSupportDir() / "k9m2x7f4"; }
  // Dereferences the temporary folder, so it must not be called once noTemp is set.
  fs::path archive() { return *ports.paths.temporaryDir() / "logs.zip"; }

  kv::test::FakePorts ports;
  kv::test::FreshServices<kv::CryptoService, LogFileSink> services;
  kv::MemoryLogSink& memory = services.log;
};

TEST_F(LogSharingTest, NothingToShare) {
  EXPECT_FALSE(runCore(kv::shareLogs()));  // sink not initialised
  runCore(LogFileSink::instance().init());
  EXPECT_FALSE(runCore(kv::shareLogs()));  // folder without files
  fs::create_directories(logFolder() / "250301");
  EXPECT_FALSE(runCore(kv::shareLogs()));  // only empty day folders
  fs::remove_all(logFolder());
  EXPECT_FALSE(runCore(kv::shareLogs()));  // folder gone
  // None of the refusals above may leave an empty archive behind.
  EXPECT_FALSE(fs::exists(archive()));
}

TEST_F(LogSharingTest, ArchiveHoldsTheTreeWithModesAndTimes) {
  // A day after 250301, so the sink's pruning keeps that folder.
  kv::test::VirtualTime time(std::chrono::system_clock::from_time_t(1740830400 + 86400));
  runCore(LogFileSink::instance().init());
  const fs::path day = logFolder() / "250301";
  fs::create_directories(day);
  kv::writeFileAtomically(day / "a1.bin", std::string(4000, 'Q'));
  kv::writeFileAtomically(day / "a2.bin", "x");
  ::chmod((day / "a2.bin").c_str(), 0640);
  // The time is an odd number of seconds, which two-second DOS steps cannot hold, so an exact
  // match shows that the extended field was written.
  const auto mtime = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1740819903)));
  fs::last_write_time(day / "a1.bin", mtime);
  // The archive has a fixed name, so sharing has to replace the one left from last time.
  kv::writeFileAtomically(archive(), "an older archive");

  // Lines logged just before the press are in the archive.
  LogFileSink::instance().append("just logged");
  ASSERT_TRUE(runCore(kv::shareLogs()));
  EXPECT_EQ(fs::status(archive()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const auto entries = entriesOf(archive());
  std::vector<std::string> names;
  for (const auto& [n, e] : entries) names.push_back(n);
  const auto today = kv::dayCode(kv::Clock::instance().now());
  std::vector<std::string> expected{"250301/", "250301/a1.bin", "250301/a2.bin", today + "/", today + "/a1.bin"};
  // The map returns its names sorted, so the expected list is sorted the same way whatever today's
  // folder is called.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(entries.at("250301/a1.bin").method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries.at("250301/a1.bin").mtime, 1740819903);
  // The mask removes the file type bits and leaves the permissions set by chmod above.
  EXPECT_EQ(entries.at("250301/a2.bin").mode & 07777, 0640u);
  EXPECT_TRUE(S_ISREG(entries.at("250301/a2.bin").mode));
  EXPECT_TRUE(S_ISDIR(entries.at("250301/").mode));

  // Having nowhere to put the archive is an error, unlike having nothing to share.
  ports.paths.noTemp = true;
  EXPECT_THROW(runCore(kv::shareLogs()), kv::Error);
}

}  // namespace
