#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <thread>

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
  sink.append("09:05:03.007 Crypto [INF] Initializing...");
  runCore(sink.init());
  runCore(sink.flush());
  const auto day = *sink.folder() / kv::dayCode(kv::Clock::instance().now());
  EXPECT_EQ(openssl(day / "a1.bin"), "09:05:03.007 Crypto [INF] Initializing...\n");
}

// A writer killed at random moments never leaves a record that does not read.
TEST_F(StorageIntegrationTest, RecordsSurviveAWriterKilledMidSave) {
  const fs::path data = ports.paths.applicationSupportDir();
  std::mt19937 rng(12345);
  int killed = 0;
  for (int i = 0; i < 40; ++i) {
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
    close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(read(out[0], ready, 6), 6);  // storage initialised, saving begins
    close(out[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ++killed;
  }
  EXPECT_EQ(killed, 40);
  auto& storage = kv::LocalStorageService::instance();
  runCore(storage.init());
  memory.clear();
  int found = 0;
  for (int k = 0; k < 8; ++k) {
    const std::string key = "p1/key" + std::to_string(k);
    if (!fs::exists(storage.keyFilePath(StorageNamespace::projects, key))) continue;
    ++found;
    const auto record = runCore(storage.readJson(StorageNamespace::projects, key));
    ASSERT_TRUE(record) << key;
    EXPECT_TRUE((*record)["data"]["round"].is_number()) << key;
  }
  EXPECT_GT(found, 0);
  EXPECT_TRUE(memory.lines().empty());
  // Leftovers of interrupted writes are never taken for records.
  auto keys = runCore(storage.listKeys(StorageNamespace::projects, "p1"));
  EXPECT_EQ(static_cast<int>(keys.size()), found);
}

}  // namespace
