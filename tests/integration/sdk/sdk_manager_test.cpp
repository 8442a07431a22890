/*
 * Runs SdkManager against a local HTTPS server and judges each run by the status history, the
 * unpacked files, the ETag record in storage, the log and the requests the server saw. SetUp
 * starts the services and serves a v1 bundle; a test may change the answer with serveBundle, then
 * calls ensure, which waits for the manager's work on the core loop. Update tests call install
 * first, which clears the history and the log but not the server's request list, so gets() still
 * counts the download made by install.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "core/http/HttpClient.h"
#include "logging/LogSink.h"
#include "sdk/BundleArchive.h"
#include "sdk/SdkManager.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"
#include "support/HttpsTestServer.h"
#include "support/TestCa.h"
#include "support/ZipPatch.h"

using kv::sdk::SdkManager;
using kv::sdk::SdkStatus;
using kv::test::TestResponse;
namespace fs = std::filesystem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Builds the archive on disk and returns its bytes, so the next call can reuse the same scratch
// file without changing earlier results. A name ending in a slash becomes a folder entry and its
// content is ignored.
std::string makeZip(const Files& files, const fs::path& scratch) {
  const auto path = scratch / "bundle.zip";
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : files) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // `files` outlives zip_close, which is when libzip reads the bytes.
      zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
      // Names go in unchanged, which lets a test store entries such as "../escaped.txt".
      zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
  }
  // The archive is written only here, so reading the file back has to come after this call.
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SdkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::runCore(kv::CryptoService::instance().init());
    kv::test::runCore(kv::LocalStorageService::instance().init());
    kv::HttpClientOptions options = SdkManager::defaultClientOptions();
    // The server's certificate chains to the test CA, which the system does not know, so the
    // client must be told about it.
    options.extraCaFile = ca.caCertFile();
    manager = std::make_unique<SdkManager>(options);
    subscription = manager->statuses().subscribe([this](const SdkManager::Statuses& s) {
      // The observable hands over the whole map of statuses, so only the value for "quiz" is kept,
      // one entry for each notification that contains it.
      if (auto it = s.find("quiz"); it != s.end()) history.push_back(it->second);
    });
    serveBundle(makeZip({{"index.html", "v1"}, {"js/app.js", "app"}}, scratch.path()), "\"v1\"");
  }
  void TearDown() override {
    // The callback writes into this fixture, so it is detached before the manager goes, and the
    // loop is drained last, while the members are still alive.
    subscription.reset();
    manager.reset();
    kv::test::drainLoop();
  }

  // The CDN answers HEAD with `etag` (none when empty) and GET with the bundle or `getStatus`.
  void serveBundle(std::string zip, std::string etag, int getStatus = 200) {
    // The handler runs long after serveBundle has returned, so it holds copies of its arguments.
    // HEAD keeps the default status whatever `getStatus` is, which lets the ETag check succeed
    // while the download fails.
    cdn.on("/sdks/quiz.zip", [zip, etag, getStatus](const kv::test::TestRequest& r) {
      TestResponse res;
      if (!etag.empty()) res.headers.push_back({"ETag", etag});
      if (r.method == "GET") {
        res.status = getStatus;
        if (getStatus == 200) res.body = zip;
      }
      return res;
    });
  }
  // The server address must end in a slash: "/sdks/" and "quiz.zip" give "/sdks/quiz.zip". Only
  // the last part of localPath names the installed folder, so "assets/sdks/quiz" ends up in
  // static-sdk-assets/quiz.
  kv::SdkEntry entry(std::string cdnBase = "") const {
    kv::SdkEntry e;
    e.id = "quiz";
    e.localPath = "assets/sdks/quiz";
    e.remoteCdnUrl = cdnBase.empty() ? cdn.url("/sdks/") : cdnBase;
    e.remotePath = "quiz.zip";
    return e;
  }
  bool ensure(const kv::SdkEntry& e) { return kv::test::runCore(manager->ensureSdk(e)); }
  fs::path folder() const { return kv::LocalStorageService::instance().rootPath() / "static-sdk-assets/quiz"; }
  fs::path staging() const { return kv::sdk::bundleStagingFolder(kv::LocalStorageService::instance().rootPath()); }
  std::size_t gets() const {
    std::size_t n = 0;
    for (const auto& r : cdn.requests()) n += r.method == "GET";
    return n;
  }
  std::optional<kv::LocalStorageService::Json> etagRecord() {
    return kv::test::runCore(
        kv::LocalStorageService::instance().readJson(kv::StorageNamespace::global, "sdk-etag-quiz"));
  }
  std::vector<std::string> logged(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& l : logs.lines()) {
      if (l.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // Installs v1 and forgets what that run did.
  void install() {
    // A failed assertion here leaves only install, not the calling test, which then goes on with
    // the history and log uncleared.
    ASSERT_TRUE(ensure(entry()));
    history.clear();
    logs.clear();
  }

  // The order of these members matters: `logs` refers into `services`, `ca` writes below
  // `scratch`, and `cdn` takes its certificate from `ca`.
  kv::test::FreshServices<kv::LocalStorageService, kv::CryptoService> services;
  kv::MemoryLogSink& logs = services.log;
  kv::test::FakePorts ports;
  kv::test::TempDir scratch;
  kv::test::TestCa ca{scratch.path() / "ca"};
  kv::test::HttpsTestServer cdn{ca};
  std::unique_ptr<SdkManager> manager;
  kv::Observable<SdkManager::Statuses>::Subscription subscription;
  std::vector<SdkStatus> history;
};

}  // namespace

TEST_F(SdkManagerTest, FirstRunDownloadsUnpacksAndRecordsTheEtag) {
  EXPECT_TRUE(ensure(entry()));
  // The whole list is compared, so a skipped, repeated or reordered status fails too.
  EXPECT_EQ(history, (std::vector<SdkStatus>{SdkStatus::unknown, SdkStatus::downloading, SdkStatus::extracting,
                                             SdkStatus::ready}));
  EXPECT_EQ(slurp(folder() / "index.html"), "v1");
  EXPECT_EQ(slurp(folder() / "js/app.js"), "app");
  const auto record = etagRecord();
  ASSERT_TRUE(record);
  // The quotes are part of the ETag header value and are stored with it.
  EXPECT_EQ((*record)["etag"], "\"v1\"");
  EXPECT_TRUE((*record)["updatedAt"].is_string());
  EXPECT_EQ((*record)["updatedAt"].get<std::string>().back() != 'Z', true);
  EXPECT_FALSE(fs::exists(staging() / "quiz"));
}

TEST_F(SdkManagerTest, AnInstalledBundleIsKeptWhenTheEtagIsEqualOrTheCdnIsDown) {
  install();
  EXPECT_TRUE(ensure(entry()));
  // The single GET is the one from install; the second run got by with a HEAD request.
  EXPECT_EQ(gets(), 1u);
  EXPECT_EQ(history, (std::vector<SdkStatus>{SdkStatus::unknown, SdkStatus::ready}));

  history.clear();
  // Nothing is expected to listen on port 1, so the connection fails at once and stands for a CDN
  // that is down. With a bundle in place this costs one warning and the result is still true.
  EXPECT_TRUE(ensure(entry("https://127.0.0.1:1/")));
  EXPECT_EQ(history, (std::vector<SdkStatus>{SdkStatus::unknown, SdkStatus::ready}));
  EXPECT_EQ(logged("ETag check failed for quiz: ").size(), 1u);
  EXPECT_EQ(logged("[WRN]").size(), 1u);
}

TEST_F(SdkManagerTest, AChangedBundleThatFailsToDownloadLeavesTheOldOne) {
  install();
  // HEAD still succeeds and announces v2, so the manager starts a download, and only the GET
  // fails.
  serveBundle("", "\"v2\"", 500);
  EXPECT_TRUE(ensure(entry()));
  EXPECT_EQ(history, (std::vector<SdkStatus>{SdkStatus::unknown, SdkStatus::downloading, SdkStatus::ready}));
  EXPECT_EQ(logged("Download failed for quiz").size(), 1u);
  EXPECT_EQ(slurp(folder() / "index.html"), "v1");
  // The record must keep naming the bundle on disk. Were it v2 already, the next ETag check would
  // find it equal and the old files would stay for good.
  EXPECT_EQ((*etagRecord())["etag"], "\"v1\"");
}

TEST_F(SdkManagerTest, WithoutNetworkAndWithoutBundleTheResultIsFalse) {
  EXPECT_FALSE(ensure(entry("https://127.0.0.1:1/")));
  EXPECT_EQ(manager->statuses().get().at("quiz"), SdkStatus::error);
  EXPECT_EQ(logged("Download failed for quiz").size(), 1u);
}

TEST_F(SdkManagerTest, WithoutEtagTheBundleIsDownloadedOnceAndNothingIsRecorded) {
  serveBundle(makeZip({{"index.html", "v1"}}, scratch.path()), "");
  EXPECT_TRUE(ensure(entry()));
  EXPECT_FALSE(etagRecord());
  EXPECT_TRUE(ensure(entry()));
  // With no ETag to compare, the bundle already on disk is enough and the second run does not
  // fetch it again.
  EXPECT_EQ(gets(), 1u);
}

TEST_F(SdkManagerTest, A204AnswerDownloadsNothingWithoutALogLine) {
  serveBundle("", "\"v1\"", 204);
  // Nothing is installed yet, so an answer without a bundle gives false, though it is not logged
  // as a failed download.
  EXPECT_FALSE(ensure(entry()));
  EXPECT_TRUE(logged("Download failed").empty());
  serveBundle(makeZip({{"index.html", "v1"}}, scratch.path()), "\"v1\"");
  install();
  serveBundle("", "\"v2\"", 204);
  // The same 204 answer gives true now, because v1 is in place and stays usable.
  EXPECT_TRUE(ensure(entry()));
  EXPECT_EQ(manager->statuses().get().at("quiz"), SdkStatus::ready);
  EXPECT_TRUE(logged("Download failed").empty());
}

TEST_F(SdkManagerTest, AMainPageOneFolderDownIsReadyButDownloadedAgainNextTime) {
  serveBundle(makeZip({{"dist/", ""}, {"dist/index.html", "v1"}}, scratch.path()), "\"v1\"");
  EXPECT_TRUE(ensure(entry()));
  EXPECT_EQ(manager->statuses().get().at("quiz"), SdkStatus::ready);
  EXPECT_TRUE(fs::exists(folder() / "dist/index.html"));
  EXPECT_FALSE(fs::exists(folder() / "index.html"));
  EXPECT_TRUE(ensure(entry()));
  // The ETag is unchanged, yet there is a second GET: a bundle without index.html at its top is
  // accepted as ready but does not count as installed on the next run.
  EXPECT_EQ(gets(), 2u);
}

TEST_F(SdkManagerTest, ANewBundleReplacesTheWholeFolderAndEscapingEntriesAreSkipped) {
  install();
  // Relative to the bundle folder, "../escaped.txt" and "a/../../up.txt" both climb one level
  // above it, and "/abs.txt" is absolute. Such entries are dropped one by one and the rest of the
  // bundle is still installed.
  serveBundle(makeZip({{"index.html", "v2"}, {"../escaped.txt", "x"}, {"a/../../up.txt", "x"}, {"/abs.txt", "x"}},
                      scratch.path()),
              "\"v2\"");
  EXPECT_TRUE(ensure(entry()));
  EXPECT_EQ(slurp(folder() / "index.html"), "v2");
  // This file was in v1 only, so its absence shows that the folder is replaced and not merged.
  EXPECT_FALSE(fs::exists(folder() / "js/app.js"));
  EXPECT_FALSE(fs::exists(folder().parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(folder().parent_path() / "up.txt"));
  EXPECT_FALSE(fs::exists(folder() / "abs.txt"));
  EXPECT_EQ((*etagRecord())["etag"], "\"v2\"");
}

TEST_F(SdkManagerTest, ACorruptArchiveLeavesTheOldBundleWorking) {
  install();
  // The text starts with the signature of a zip entry but has no valid structure behind it, so the
  // download succeeds and the failure comes when the archive is opened.
  serveBundle("PK\x03\x04 this is not really a zip archive", "\"v2\"");
  EXPECT_TRUE(ensure(entry()));
  EXPECT_EQ(manager->statuses().get().at("quiz"), SdkStatus::ready);
  EXPECT_EQ(slurp(folder() / "index.html"), "v1");
  EXPECT_EQ(slurp(folder() / "js/app.js"), "app");
  EXPECT_EQ(logged("SdkManager [ERR] quiz: ").size(), 1u);
  EXPECT_FALSE(fs::exists(staging() / "quiz"));
  EXPECT_EQ((*etagRecord())["etag"], "\"v1\"");
}

TEST_F(SdkManagerTest, ABombOrALyingArchiveIsRefusedAndTheOldBundleStays) {
  std::string liar = makeZip({{"index.html", "v2"}, {"big.bin", std::string(3'000'000, 'b')}}, scratch.path());
  // The entry really holds 3,000,000 bytes but now claims 100. Judged by that claim it is hardly
  // compressed, so the ratio limit does not catch it and the count of bytes really unpacked has
  // to.
  kv::test::declareEntrySize(liar, "big.bin", 100);
  // The zeros make 4,194,304 bytes, which at 100 to 1 would need about 41,900 compressed bytes;
  // deflate gets by with a few thousand.
  const struct {
    std::string zip;
    std::string error;
  } cases[] = {
      {makeZip({{"index.html", "v2"}, {"zeros.bin", std::string(4 << 20, '\0')}}, scratch.path()),
       "The SDK archive: zeros.bin is compressed more than 100 to 1"},
      {liar, "The SDK archive: big.bin holds more than the archive says"},
  };
  install();
  for (const auto& c : cases) {
    logs.clear();
    // Both cases can announce v2, because a refused archive leaves v1 on record and the next run
    // sees a change again.
    serveBundle(c.zip, "\"v2\"");
    EXPECT_TRUE(ensure(entry()));
    EXPECT_EQ(slurp(folder() / "index.html"), "v1");
    EXPECT_EQ(logged("SdkManager [ERR] quiz: " + c.error).size(), 1u) << c.error;
    EXPECT_FALSE(fs::exists(staging() / "quiz"));
    EXPECT_EQ((*etagRecord())["etag"], "\"v1\"");
  }
}

TEST_F(SdkManagerTest, BundlesComeOnlyOverHttpsAlsoAfterRedirects) {
  // Made without a CA, this server has an address that is not https. The second case reaches it
  // through a redirect from the https server.
  kv::test::HttpsTestServer plain;
  plain.respond("/sdks/quiz.zip", {200, {{"ETag", "\"v2\""}}, makeZip({{"index.html", "v2"}}, scratch.path())});
  cdn.redirect("/moved/quiz.zip", plain.url("/sdks/quiz.zip"));
  const struct {
    std::string base;
    std::string error;
  } cases[] = {
      {plain.url("/sdks/"), "Refused " + plain.url("/sdks/quiz.zip") + ": only https addresses are allowed"},
      {cdn.url("/moved/"), "Refused " + cdn.url("/moved/quiz.zip") + ": it redirects to an address that is not https"},
  };
  for (const auto& c : cases) {
    logs.clear();
    EXPECT_FALSE(ensure(entry(c.base)));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(logged(c.error).size(), 2u) << c.error << " (the ETag check and the download)";
  }
  // Both the direct address and the redirect target are refused before a request is sent.
  EXPECT_EQ(plain.requestCount(), 0u);
}

TEST_F(SdkManagerTest, AFolderOutsideStaticSdkAssetsFailsWithoutTouchingAnything) {
  // This file lies in static-sdk-assets itself, the folder that would be replaced if an empty or
  // dot name were accepted.
  const auto keep = folder().parent_path() / "keep.txt";
  std::ofstream(keep) << "keep";
  // The last part of each path is empty, "." or "..", so none of them names a folder of its own
  // below static-sdk-assets.
  for (const std::string local : {"", "sdks/", "..", "a/.", "a/.."}) {
    auto e = entry();
    e.localPath = local;
    EXPECT_FALSE(ensure(e)) << local;
    EXPECT_EQ(manager->statuses().get().at("quiz"), SdkStatus::error) << local;
  }
  // The path is checked before any network use, so not even a HEAD request goes out.
  EXPECT_EQ(cdn.requestCount(), 0u);
  EXPECT_EQ(slurp(keep), "keep");
}

TEST_F(SdkManagerTest, EnsureAllRunsTheEntriesOneAfterAnother) {
  auto other = entry();
  other.id = "other";
  other.localPath = "other";
  kv::test::runCore(manager->ensureAllSdks({entry(), other}));
  EXPECT_EQ(manager->statuses().get().at("quiz"), SdkStatus::ready);
  EXPECT_EQ(manager->statuses().get().at("other"), SdkStatus::ready);
  const auto requests = cdn.requests();
  // Entries handled side by side could send both HEAD requests first; here the second HEAD comes
  // only after the first GET. The count is asserted because the lines below index the list.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[2].method, "HEAD");
  EXPECT_TRUE(fs::exists(folder().parent_path() / "other/index.html"));
}
