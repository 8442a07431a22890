/*
 * Runs the storage service against real folders on disk and checks its return values, the files
 * under the support folder and the lines in an in-memory log. SetUp starts encryption but not
 * storage, so a test can plant files, set the clock or make a path fail before it calls init.
 * runCore drives an operation to its end and gives back its result or lets its error through. Most
 * paths start at root(), the support folder supplied by the fake ports, and planted files go there
 * directly, past the service and its encryption.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "logging/LogSink.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"

namespace {

namespace fs = std::filesystem;
using kv::StorageNamespace;
using kv::test::runCore;
using Json = nlohmann::ordered_json;

class LocalStorageTest : public ::testing::Test {
 protected:
  // Records are encrypted, so the crypto service has to be up before storage is used. Clearing the
  // log keeps lines from this step out of the line counts in the tests.
  void SetUp() override {
    runCore(kv::CryptoService::instance().init());
    sink.clear();
  }
  kv::LocalStorageService& storage() { return kv::LocalStorageService::instance(); }
  // Drops the line that a first init logs. A test that wants to see that line calls
  // storage().init() itself.
  void init() {
    runCore(storage().init());
    sink.clear();
  }
  fs::path root() { return ports.paths.applicationSupportDir(); }
  // Picks out lines by their "[ERR]" tag, so tests can count errors without minding informational
  // lines.
  std::vector<std::string> errorLines() {
    std::vector<std::string> out;
    for (auto& l : sink.lines()) {
      if (l.find("[ERR]") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // Writes the text unencrypted and creates missing parent folders. The temporary stream closes at
  // the end of the statement, so the content is on file before the service looks at it.
  void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // Declaration order matters here: sink refers to a member of services, so services must be built
  // first. ports is built before both and destroyed after them.
  kv::test::FakePorts ports;
  kv::test::FreshServices<kv::CryptoService, kv::LocalStorageService> services;
  kv::MemoryLogSink& sink = services.log;
};

TEST_F(LocalStorageTest, BeforeInitEveryOperationFails) {
  const std::string text = "LocalStorageService not initialized. Call LocalStorageService.instance.init() first.";
  // Passes only if f throws StateError with exactly this text. A normal return is reported as a
  // failure, and an error of another type leaves the lambda and fails the test.
  auto expectState = [&](auto&& f) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const kv::StateError& e) {
      EXPECT_EQ(e.what(), text);
    }
  };
  auto& s = storage();
  // The call and its runCore both sit inside the lambda, so the error is caught whether it comes
  // from making the call or from running it.
  expectState([&] { runCore(s.writeJson(StorageNamespace::global, "k", Json::object())); });
  expectState([&] { runCore(s.readJson(StorageNamespace::global, "k")); });
  expectState([&] { runCore(s.save(StorageNamespace::global, "k", 1)); });
  expectState([&] { runCore(s.readData("k")); });
  expectState([&] { runCore(s.deleteKey(StorageNamespace::global, "k")); });
  expectState([&] { runCore(s.listKeys(StorageNamespace::global)); });
  expectState([&] { runCore(s.clearProject("p")); });
  expectState([&] { s.rootPath(); });
  expectState([&] { s.filePathFor(StorageNamespace::downloadedFiles, "a"); });
  expectState([&] { s.downloadedFilesRoot(); });
  expectState([&] { runCore(s.saveDownloadedFile("a", "x")); });
  expectState([&] { runCore(s.deleteDownloadedFile("a")); });
  expectState([&] { s.resolveDownloadedFilePath("a"); });
}

TEST_F(LocalStorageTest, InitCreatesTheFoldersAndLogs) {
  runCore(storage().init());
  for (const char* f : {"__global", "projects", "static-sdk-assets", "downloaded-files"}) {
    EXPECT_TRUE(fs::is_directory(root() / f)) << f;
  }
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Storage [OK ] Initialized at " + root().string()), std::string::npos);
  // A second init must succeed without logging again, so the count stays at one.
  runCore(storage().init());
  EXPECT_EQ(sink.lines().size(), 1u);
}

TEST_F(LocalStorageTest, InitWithoutSupportFolderFails) {
  ports.paths.failAppSupport = true;
  try {
    runCore(storage().init());
    ADD_FAILURE();
  } catch (const kv::Error& e) {
    EXPECT_STREQ(e.what(), "Unable to get application support directory");
  }
  // A failed init must leave the service marked as not initialised.
  EXPECT_FALSE(storage().initialized());
}

TEST_F(LocalStorageTest, SaveWritesTheEnvelopeAndKeepsCreatedAt) {
  // Fixes the clock at 2025-03-01T09:05:03 UTC plus 7000 microseconds, which the envelope shows as
  // 03.007Z.
  kv::test::VirtualTime time(std::chrono::system_clock::from_time_t(1740819903) + std::chrono::microseconds(7000));
  init();
  runCore(storage().save(StorageNamespace::projects, "p1/settings/theme", Json{{"dark", true}}));
  const fs::path file = root() / "projects/p1/settings/theme.enc";
  ASSERT_TRUE(fs::exists(file));
  const auto text = kv::readWholeFile(file);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The decrypted text is compared byte for byte, so the order of the members counts too. Without
  // an etag argument the envelope has no etag member at all.
  EXPECT_EQ(kv::CryptoService::instance().cipher().decryptText(text),
            R"({"createdAt":"2025-03-01T09:05:03.007Z","updatedAt":"2025-03-01T09:05:03.007Z","data":{"dark":true}})");

  // 03.007000 plus 1.000123 seconds gives 04.007123. The part below a millisecond is no longer
  // zero, so updatedAt has six decimals while createdAt keeps its three.
  time.advance(std::chrono::microseconds(1'000'123));
  runCore(storage().save(StorageNamespace::projects, "p1/settings/theme", "v2", "W/\"e1\""));
  auto record = runCore(storage().readJson(StorageNamespace::projects, "p1/settings/theme"));
  ASSERT_TRUE(record);
  EXPECT_EQ(
      record->dump(),
      R"({"createdAt":"2025-03-01T09:05:03.007Z","updatedAt":"2025-03-01T09:05:04.007123Z","etag":"W/\"e1\"","data":"v2"})");
  EXPECT_TRUE(errorLines().empty());
}

TEST_F(LocalStorageTest, UnreadableRecordsReadAsAbsentWithOneErrorLine) {
  init();
  const auto& cipher = kv::CryptoService::instance().cipher();
  struct Case {
    const char* key;
    std::string content;
  };
  // The cases fail in different ways: text that is no ciphertext, ciphertext cut to 20 characters,
  // valid JSON that is a list and not an object, JSON that breaks off, and a file with no content.
  const Case cases[] = {
      {"garbage", "not base64 at all"},
      {"truncated", cipher.encrypt("{\"a\":1}").substr(0, 20)},
      {"array", cipher.encrypt("[1,2]")},
      {"badjson", cipher.encrypt("{\"a\":")},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the count below covers a single read.
    sink.clear();
    writeFile(root() / "__global" / (std::string(c.key) + ".enc"), c.content);
    EXPECT_FALSE(runCore(storage().readJson(StorageNamespace::global, c.key))) << c.key;
    auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u) << c.key;
    EXPECT_NE(errors[0].find(std::string("Storage [ERR] readJson error for ") + c.key + ": "), std::string::npos);
  }
  // A save over an unreadable file starts a new createdAt.
  runCore(storage().save(StorageNamespace::global, "garbage", 5));
  EXPECT_EQ(runCore(storage().readData("garbage")), Json(5));
  sink.clear();
  // A missing file is an ordinary absence and logs nothing, unlike a file that exists but cannot
  // be read.
  EXPECT_FALSE(runCore(storage().readJson(StorageNamespace::global, "missing")));
  EXPECT_TRUE(sink.lines().empty());
}

TEST_F(LocalStorageTest, CreatedAtOfTheWrongTypeMakesSaveFail) {
  init();
  // writeJson stores the object as given, without building an envelope, which is how a numeric
  // createdAt gets into the file.
  runCore(storage().writeJson(StorageNamespace::global, "k", Json{{"createdAt", 12}, {"data", 1}}));
  EXPECT_THROW(runCore(storage().save(StorageNamespace::global, "k", 2)), kv::Error);
  // The old value is still there, so the failed save has not replaced the record.
  EXPECT_EQ(runCore(storage().readData("k")), Json(1));
}

TEST_F(LocalStorageTest, KeysAreSanitisedReadDataAndDelete) {
  init();
  runCore(storage().save(StorageNamespace::global, "a.b", "first"));
  // Both the dot and the space become "_", so "a.b" and "a b" share a_b.enc and the later save
  // wins.
  runCore(storage().save(StorageNamespace::global, "a b", "second"));  // same file
  EXPECT_EQ(runCore(storage().readData("a.b")), Json("second"));
  EXPECT_TRUE(fs::exists(root() / "__global/a_b.enc"));
  // This record has no "data" member, and readData then returns the whole record. The extra
  // parentheses below keep the macro from splitting the braces at the comma.
  runCore(storage().writeJson(StorageNamespace::global, "bare", Json{{"etag", "x"}}));
  EXPECT_EQ(runCore(storage().readData("bare")), (Json{{"etag", "x"}}));
  EXPECT_FALSE(runCore(storage().readData("none")));

  EXPECT_TRUE(runCore(storage().deleteKey(StorageNamespace::global, "a b")));
  // The result tells whether there was a file to delete, so repeating the call gives false without
  // an error.
  EXPECT_FALSE(runCore(storage().deleteKey(StorageNamespace::global, "a b")));
  EXPECT_FALSE(fs::exists(root() / "__global/a_b.enc"));
}

TEST_F(LocalStorageTest, ListKeysReportsRecordFilesOnly) {
  init();
  const fs::path folder = root() / "projects/p1";
  writeFile(folder / "x.enc", "");
  writeFile(folder / "y.txt", "");
  writeFile(folder / "sub/z.enc", "");
  // Listed as "a": both ".enc" endings are gone from the reported key. The files here are empty,
  // so listing cannot depend on decrypting them.
  writeFile(folder / "a.enc.enc", "");
  writeFile(folder / ".x.enc.kvtmp-abc", "");
  auto keys = runCore(storage().listKeys(StorageNamespace::projects, "p1"));
  // Directory iteration has no fixed order, so the keys are sorted before comparing.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "x"}));
  runCore(storage().save(StorageNamespace::global, "a.b", 1));
  // Keys come back in their sanitised form, "a_b", because the name is taken from the file and not
  // from the original key.
  EXPECT_EQ(runCore(storage().listKeys(StorageNamespace::global)), std::vector<std::string>{"a_b"});
  EXPECT_TRUE(runCore(storage().listKeys(StorageNamespace::projects, "nope")).empty());
}

TEST_F(LocalStorageTest, InitSweepsOnlyTheTemporaryFilesOfUnfinishedWrites) {
  const fs::path folder = root() / "projects/p1";
  // Swept names start with a dot and end in ".kvtmp-" plus ten lowercase letters or digits, with
  // or without a record name in between, also in subfolders.
  const std::vector<std::string> leftovers = {".kvtmp-0123456789", ".x.enc.kvtmp-abcdefghij", "sub/.kvtmp-zzzzzzzzzz"};
  // Near misses that must survive: a suffix of five characters, no leading dot, capital letters, a
  // normal record and an unrelated hidden file.
  const std::vector<std::string> kept = {".kvtmp-short", "x.kvtmp-abcdefghij", ".kvtmp-ABCDEFGHIJ", "x.enc", ".hidden"};
  // Both groups must exist before init, since the sweep happens there.
  for (const auto& name : leftovers) writeFile(folder / name, "partial");
  for (const auto& name : kept) writeFile(folder / name, "mine");
  init();
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(LocalStorageTest, KeysAsLongAsAFileNameMaySaveAndRead) {
  init();
  // A temporary name that wraps the record name, as in ".x.enc.kvtmp-abcdefghij", adds 18
  // characters and would reach 273 here, over the 255 limit.
  const std::string key(251, 'k');  // 255 bytes with ".enc"
  runCore(storage().save(StorageNamespace::global, key, "long"));
  EXPECT_EQ(runCore(storage().readData(key)), Json("long"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root() / "__global")) ++files;
  // One file means the write left no temporary file beside the record.
  EXPECT_EQ(files, 1u);
}

TEST_F(LocalStorageTest, DownloadRootRedirectsNewFilesAndOldOnesStayReachable) {
  init();
  kv::test::TempDir chosen;
  auto old = runCore(storage().saveDownloadedFile("p1/b.mp4", "old"));
  EXPECT_EQ(old, root() / "downloaded-files/p1/b.mp4");
  // Only the folder part is sanitised: "my project" becomes "my_project", while the file name
  // keeps its space.
  EXPECT_EQ(runCore(storage().saveDownloadedFile("my project/a b.mp4", "x")),
            root() / "downloaded-files/my_project/a b.mp4");

  // The download root is an ordinary global record. The test loads it explicitly after saving, and
  // the new root is then in force.
  runCore(storage().save(StorageNamespace::global, "download_root", Json{{"activePath", chosen.path().string()}}));
  runCore(storage().loadDownloadRootConfig());
  EXPECT_EQ(storage().downloadedFilesRoot(), chosen.path());
  auto lines = sink.lines();
  EXPECT_NE(lines.back().find("Storage [INF] Download root config loaded: active=" + chosen.path().string()),
            std::string::npos);

  EXPECT_EQ(runCore(storage().saveDownloadedFile("p1/a.mp4", "new")), chosen.path() / "p1/a.mp4");
  EXPECT_EQ(kv::readWholeFile(chosen.path() / "p1/a.mp4"), "new");
  // b.mp4 exists only under the default root and is found there. c.mp4 exists in neither, so its
  // path falls under the chosen root.
  EXPECT_EQ(storage().resolveDownloadedFilePath("p1/b.mp4"), old);
  EXPECT_EQ(storage().resolveDownloadedFilePath("p1/c.mp4"), chosen.path() / "p1/c.mp4");
  EXPECT_TRUE(runCore(storage().deleteDownloadedFile("p1/b.mp4")));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(runCore(storage().deleteDownloadedFile("p1/a.mp4")));
  EXPECT_FALSE(runCore(storage().deleteDownloadedFile("p1/a.mp4")));
  // A folder is not a downloaded file: nothing is deleted, in either root.
  fs::create_directories(chosen.path() / "p1/empty");
  EXPECT_FALSE(runCore(storage().deleteDownloadedFile("p1/empty")));
  EXPECT_FALSE(runCore(storage().deleteDownloadedFile("p1")));
  EXPECT_TRUE(fs::is_directory(chosen.path() / "p1/empty"));

  // A bad activePath is logged and the earlier root stays.
  for (const Json& bad : {Json{{"activePath", 5}}, Json{{"activePath", "relative/dir"}}}) {
    sink.clear();
    // Saving a bad value succeeds; it is judged when the configuration is loaded.
    runCore(storage().save(StorageNamespace::global, "download_root", bad));
    runCore(storage().loadDownloadRootConfig());
    EXPECT_EQ(storage().downloadedFilesRoot(), chosen.path());
    ASSERT_EQ(errorLines().size(), 1u);
    EXPECT_NE(errorLines()[0].find("Storage [ERR] Failed to load download root config: "), std::string::npos);
  }
  sink.clear();
  // A record without activePath is not an error: it switches back to the default folder, whereas a
  // bad value keeps the current root.
  runCore(storage().save(StorageNamespace::global, "download_root", Json{{"other", 1}}));
  runCore(storage().loadDownloadRootConfig());
  EXPECT_EQ(storage().downloadedFilesRoot(), root() / "downloaded-files");
  EXPECT_NE(sink.lines().back().find("active=null"), std::string::npos);
}

TEST_F(LocalStorageTest, ClearProjectRemovesEveryFolderOfOneProject) {
  init();
  kv::test::TempDir chosen;
  // The chosen root must be active before clearing, so that p1 has folders in three places:
  // records, default downloads and chosen downloads.
  runCore(storage().save(StorageNamespace::global, "download_root", Json{{"activePath", chosen.path().string()}}));
  runCore(storage().loadDownloadRootConfig());
  writeFile(root() / "projects/p1/k.enc", "");
  writeFile(root() / "projects/p2/k.enc", "");
  writeFile(root() / "downloaded-files/p1/f", "");
  writeFile(chosen.path() / "p1/f", "");
  runCore(storage().clearProject("p1"));
  EXPECT_FALSE(fs::exists(root() / "projects/p1"));
  EXPECT_FALSE(fs::exists(root() / "downloaded-files/p1"));
  EXPECT_FALSE(fs::exists(chosen.path() / "p1"));
  EXPECT_TRUE(fs::exists(root() / "projects/p2/k.enc"));
  // Clearing a project that has no folders must not throw.
  runCore(storage().clearProject("never-there"));
}

// Every operation that takes a path from a page treats one that leaves its base as missing.
TEST_F(LocalStorageTest, HostilePathsReadAsMissingAndDeleteNothing) {
  init();
  // Bait outside every base and one level up from each.
  writeFile(root() / "secret", "s");
  writeFile(root() / "x", "s");
  // Matches "../secret" once a key's ".enc" ending is added, in case a key were joined to __global
  // without sanitising.
  writeFile(root() / "secret.enc", "s");
  // From a base such as downloaded-files, the first ".." reaches root() and the second its parent,
  // where this file lies.
  writeFile(root().parent_path() / "outside", "s");
  // The entry with a NUL is given its length of 8, since a plain C string would end after "x".
  const std::string hostile[] = {"..",        "../x",        "../../outside",
                                 "a/../../x", "/etc/passwd", std::string("x\0/../..", 8),
                                 "../secret", "..//secret",  "static/../../secret"};
  auto& s = storage();
  const fs::path downloads = root() / "downloaded-files";
  for (const auto& p : hostile) {
    SCOPED_TRACE(p);
    // Calls that return a path throw, while those that delete or list report false or an empty
    // list.
    EXPECT_THROW(s.filePathFor(StorageNamespace::staticSdkAssets, p), kv::UnsafePathError);
    EXPECT_THROW(s.resolveDownloadedFilePath(p), kv::UnsafePathError);
    EXPECT_FALSE(runCore(s.deleteDownloadedFile(p)));
    EXPECT_TRUE(runCore(s.listKeys(StorageNamespace::projects, p)).empty());
    runCore(s.clearProject(p));
    // Keys are sanitised, so they stay inside and simply do not exist.
    EXPECT_FALSE(runCore(s.readJson(StorageNamespace::global, p)));
    EXPECT_FALSE(runCore(s.deleteKey(StorageNamespace::global, p)));
  }
  // Saving sanitises the folders ("../x" becomes "__/x"); whatever is left that still climbs out
  // is refused. Either way nothing lands outside the downloads folder.
  for (const auto& p : hostile) {
    SCOPED_TRACE(p);
    try {
      const auto written = runCore(s.saveDownloadedFile(p, "overwrite"));
      // A path outside the downloads folder would be relative to it with a leading "..", so
      // checking the first component is enough.
      EXPECT_EQ(written.lexically_relative(downloads).begin()->string().find(".."), std::string::npos);
      // Removing the file proves it was really written and keeps it from affecting the next path.
      EXPECT_TRUE(fs::remove(written));
    } catch (const kv::UnsafePathError&) {
    }
  }
  // The loop above accepts either outcome; these must be refused. In ".." and "a/.." the last part
  // counts as a file name, so it is not sanitised and the path climbs to the base or above it.
  for (const char* p : {"..", "a/..", "/etc/passwd"}) {
    EXPECT_THROW(runCore(s.saveDownloadedFile(p, "overwrite")), kv::UnsafePathError) << p;
  }
  EXPECT_EQ(kv::readWholeFile(root() / "secret"), "s");
  EXPECT_EQ(kv::readWholeFile(root() / "x"), "s");
  EXPECT_EQ(kv::readWholeFile(root() / "secret.enc"), "s");
  EXPECT_EQ(kv::readWholeFile(root().parent_path() / "outside"), "s");
  for (const char* f : {"__global", "projects", "static-sdk-assets", "downloaded-files"}) {
    EXPECT_TRUE(fs::is_directory(root() / f)) << f;
  }
  // The base folder itself is never deleted.
  runCore(s.clearProject(""));
  runCore(s.clearProject("."));
  EXPECT_TRUE(fs::is_directory(root() / "projects"));
  // File names stay as given in plain-file paths (only folders are sanitised).
  EXPECT_EQ(s.filePathFor(StorageNamespace::global, "a b/c d.txt"), root() / "__global/a_b/c d.txt");
  EXPECT_EQ(s.filePathFor(StorageNamespace::staticSdkAssets, "sdk/a b/i.html"),
            root() / "static-sdk-assets/sdk/a b/i.html");
}

}  // namespace
