/*
 * Checks the stored files from outside the code that writes them. One test decrypts a record and a
 * log part with the openssl command line; the other starts a separate writer process on the same
 * data folder, kills it at random moments and reads its records back here. The reads work only
 * while both processes derive the same key from their settings. After the last kill, storage is
 * started afresh to show that leftovers of interrupted writes are removed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "CrashRecords.h"
#include "core/Settings.h"
#include "logging/LogSink.h"
#include "logging/file/LogDays.h"
#include "logging/file/LogFileSink.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kv::StorageNamespace;
using kv::test::runCore;
using Json = nlohmann::ordered_json;

// Returns what the command prints. Output is read to its end before pclose, which then waits for
// the command and reports its exit status; a status other than 0 fails the test but the output is
// still returned.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

class StorageIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override { runCore(kv::CryptoService::instance().init()); }
  // The file is a single line of base64 (-A) around AES-256-CBC data. Key and IV are passed as
  // hex, so openssl derives nothing from a password and expects no salt header.
  std::string openssl(const fs::path& file) {
    const auto m = kv::CipherKeyMaterial::fromSeed(kv::Settings::current().cipherSeed);
    return run("openssl enc -d -aes-256-cbc -base64 -A -K " + m.keyHex() + " -iv " + m.ivHex() + " -in '" +
               file.string() + "'");
  }
  kv::test::FakePorts ports;
  kv::test::FreshServices<kv::CryptoService, kv::LocalStorageService, kv::LogFileSink> services;
  kv::MemoryLogSink& memory = services.log;
};

TEST_F(StorageIntegrationTest, RecordsAndLogPartsDecryptWithTheOpensslCommandLine) {
  auto& storage = kv::LocalStorageService::instance();
  runCore(storage.init());
  runCore(storage.save(StorageNamespace::projects, "p1/theme", Json{{"dark", true}, {"name", "héllo"}}, "e1"));
  const auto record = Json::parse(openssl(storage.keyFilePath(StorageNamespace::projects, "p1/theme")));
  EXPECT_EQ(record["data"], (Json{{"dark", true}, {"name", "héllo"}}));
  EXPECT_EQ(record["etag"], "e1");

  auto& sink = kv::LogFileSink::instance();
  // The line is appended before the sink is started, so this also shows that early lines are kept
  // until there is a file for them.
  sink.append("09:05:03.007 Crypto [INF] Initializing...");
  runCore(sink.init());
  runCore(sink.flush());
  const auto day = *sink.folder() / kv::dayCode(kv::Clock::instance().now());
  EXPECT_EQ(openssl(day / "a1.bin"), "09:05:03.007 Crypto [INF] Initializing...\n");
}

// A writer killed at random moments never leaves a record that does not read, nor one that holds
// anything but its value before or after the interrupted save. KV_CRASH_KILLS sets the number of
// kills (scripts/crash-test).
TEST_F(StorageIntegrationTest, RecordsSurviveAWriterKilledMidSave) {
  const char* wanted = std::getenv("KV_CRASH_KILLS");
  const int kills = wanted ? std::atoi(wanted) : 100;
  const fs::path data = ports.paths.applicationSupportDir();
  const auto keys = kv::test::crashRecordKeys();
  auto& storage = kv::LocalStorageService::instance();
  runCore(storage.init());
  memory.clear();
  // Highest round read back so far for each key; -1 means that no record has been found yet.
  std::vector<long> seen(keys.size(), -1);
  // The fixed seed gives the same series of delays on every run, though where a kill lands still
  // depends on timing.
  std::mt19937 rng(12345);
  int killed = 0;
  long saves = 0;
  for (int i = 0; i < kills; ++i) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string exe = KV_CRASH_WRITER;
    std::string dir = data.string();
    char* argv[] = {exe.data(), dir.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end, or the read below would wait forever if
    // the writer died before printing.
    close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(read(out[0], ready, 6), 6);  // storage initialised, saving begins
    close(out[0]);
    // A delay of 0 to 30 ms spreads the kills over different points of the saves.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting also makes sure the writer is gone, so nothing changes the files during the checks.
    waitpid(pid, &status, 0);
    // A writer that ended by itself is not counted, and the comparison with `kills` after the loop
    // then fails.
    if (WIFSIGNALED(status)) ++killed;

    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!fs::exists(storage.keyFilePath(StorageNamespace::projects, keys[k]))) {
        // A missing file is fine only while the key has never been read back; a save must not
        // remove the old record before the new one is in place.
        ASSERT_EQ(seen[k], -1) << "kill " << i << ": " << keys[k] << " disappeared";
        continue;
      }
      const auto record = runCore(storage.readJson(StorageNamespace::projects, keys[k]));
      ASSERT_TRUE(record) << "kill " << i << ": " << keys[k] << " does not read";
      const long round = (*record)["data"]["round"].get<long>();
      // An equal round is fine, as the writer may die before it reaches this key. Rounds can also
      // jump: with keys at 5 and 4, the next writer starts at 6 and the second key never gets 5.
      ASSERT_GE(round, seen[k]) << "kill " << i << ": " << keys[k] << " went back to an older value";
      // The fill is computed again from the round in the record: round 10 and key 2 give 200 +
      // (370 + 202) % 3000 = 772 times the letter 'm'.
      ASSERT_EQ((*record)["data"]["fill"], kv::test::crashRecordFill(round, k)) << "kill " << i << ": " << keys[k];
      if (round > seen[k]) saves += round - std::max(seen[k], 0L);
      seen[k] = round;
    }
  }
  EXPECT_EQ(killed, kills);
  EXPECT_GT(saves, 0);
  std::printf("%d kills, every record read back whole; rounds reached: %ld\n", kills,
              *std::max_element(seen.begin(), seen.end()));
  // The log was cleared before the first kill, so the reads in this process must not have logged
  // anything.
  EXPECT_TRUE(memory.lines().empty());

  // A fresh start sweeps what the killed writes left; leftovers are never taken for records.
  kv::LocalStorageService::resetForTests();
  runCore(kv::LocalStorageService::instance().init());
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    EXPECT_FALSE(kv::isAtomicWriteLeftover(entry.path())) << entry.path();
  }
  auto listed = runCore(kv::LocalStorageService::instance().listKeys(StorageNamespace::projects, "p1"));
  // One key is expected for each record ever read back, so a leftover listed as a record would
  // make the count too high.
  EXPECT_EQ(listed.size(),
            static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](long r) { return r >= 0; })));
}

}  // namespace
