/*
 * Checks the file server's routes, range handling, headers, addresses and failure behaviour
 * through real requests. A test places files with writeFile, asks for them with get or fetch, and
 * compares status, body and headers with a table of cases. Where the server has to report trouble,
 * the test also counts the log lines. The client sends paths exactly as written, which the cases
 * with doubled slashes and encoded dots depend on.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "FileServerFixture.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"

using kv::test::FetchOptions;
using kv::test::FileServerFixture;

namespace {

// Letters that repeat every 91 bytes; without the i / 7 term it would be every 26. No power of two
// is a multiple of 91, so a block put in the place of another at such a distance shows up. For i =
// 7 the sum is 218, and 218 % 26 = 10 gives 'k'.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 31 + i / 7) % 26);
  return s;
}

// Called for errors and refused methods too: a page of another origin can read an answer only if
// these headers are on it.
void expectCors(const kv::test::FetchResult& r) {
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.header("access-control-allow-headers"), "Range");
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(r.header("access-control-expose-headers"), "Accept-Ranges, Content-Length, Content-Range");
}

}  // namespace

TEST_F(FileServerFixture, MethodsAndFixedPathsAnswerWithCorsHeaders) {
  struct Case {
    std::string method, path;
    long status;
    std::string body;
  };
  // OPTIONS succeeds on a path that does not exist, so it is answered before routing. Method names
  // are case-sensitive, hence the 405 for "get". "/healthz" shows that the health path must match
  // in full. "/%73dk/x" would decode to "/sdk/x", but the plain "Not Found" instead of the SDK
  // route's own text shows that prefixes are matched undecoded.
  const Case cases[] = {
      {"OPTIONS", "/nowhere/at/all", 204, ""}, {"POST", "/health", 405, ""},
      {"PUT", "/sdk/x/index.html", 405, ""},   {"get", "/health", 405, ""},
      {"GET", "/health", 200, "OK"},           {"GET", "/health?x=1", 200, "OK"},
      {"GET", "/healthz", 404, "Not Found"},   {"GET", "/", 404, "Not Found"},
      {"GET", "/%73dk/x", 404, "Not Found"},
  };
  for (const auto& c : cases) {
    FetchOptions o;
    o.method = c.method;
    const auto r = fetch(c.path, o);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    expectCors(r);
  }
}

TEST_F(FileServerFixture, RangesFollowTheNarrowRule) {
  const auto content = pattern(1000);
  writeFile("downloaded-files/p1/audio.bin", content);
  struct Case {
    std::string range;
    long status;
    std::string contentRange;
    std::size_t from, length;
  };
  // A missing end means the last byte and a missing start means 0, so "bytes=-9" sends the ten
  // bytes 0 to 9 and not the last nine. An end past the last byte, 999 here, is refused and not
  // shortened. Another unit than bytes is ignored, while a reversed range or several ranges get a
  // 416.
  const Case cases[] = {
      {"", 200, "", 0, 1000},
      {"items=0-5", 200, "", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"bytes=-9", 206, "bytes 0-9/1000", 0, 10},
      {"bytes=500-400", 416, "bytes */1000", 0, 0},
      {"bytes=0-1000", 416, "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", 416, "bytes */1000", 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = get("/downloaded-files/p1/audio.bin", c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    // The 416 rows have length 0, so the same line demands an empty body for them.
    EXPECT_EQ(r.body, content.substr(c.from, c.length)) << c.range;
    EXPECT_EQ(r.header("content-length"), std::to_string(c.length)) << c.range;
    EXPECT_EQ(r.header("content-range").value_or(""), c.contentRange) << c.range;
    EXPECT_EQ(r.header("content-type"), "application/octet-stream") << c.range;
    EXPECT_EQ(r.header("accept-ranges"), "bytes") << c.range;
    expectCors(r);
  }
  // A start that is no number is not a 416: it ends as an internal error with one log line.
  const auto bad = get("/downloaded-files/p1/audio.bin", "bytes=x-5");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body, "Internal Server Error");
  EXPECT_EQ(logged("Error handling /downloaded-files/p1/audio.bin (").size(), 1u);
}

TEST_F(FileServerFixture, HeadSendsTheHeadersOnly) {
  // The upper-case extension must still yield video/mp4.
  writeFile("static-sdk-assets/quiz/movie.MP4", pattern(4096));
  FetchOptions o;
  o.method = "HEAD";
  const auto r = fetch("/sdk/quiz/movie.MP4", o);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), "4096");
  EXPECT_EQ(r.header("content-type"), "video/mp4");
  EXPECT_EQ(r.header("accept-ranges"), "bytes");
  EXPECT_TRUE(r.body.empty());
  // A HEAD request honours the range: 10 to 19 is ten bytes, and that is the announced length.
  o.headers = {"Range: bytes=10-19"};
  const auto ranged = fetch("/sdk/quiz/movie.MP4", o);
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.header("content-length"), "10");
  EXPECT_TRUE(ranged.body.empty());
}

TEST_F(FileServerFixture, EveryFileRouteServesItsFolderAndOnlySdkIsCached) {
  writeFile("static-sdk-assets/quiz/index.html", "<p>quiz</p>");
  writeFile("static-sdk-assets/quiz/route/results.html", "results");
  writeFile("downloaded-files/p1/my file.mp3", "mp3");
  writeFile("projects/p1/notes.txt", "notes");
  writeFile("__global/info.json", "{}");
  struct Case {
    std::string path;
    std::string body, type;
    bool cached;
  };
  // Doubled slashes count as one, after the route prefix as well as further down. %20 is decoded
  // before the file is looked up. The quiz page is cached under /sdk/ but not under
  // /static-sdk-assets/, though both serve the same file, so caching belongs to the route.
  // /__custom takes an absolute path.
  const Case cases[] = {
      {"/sdk/quiz/index.html", "<p>quiz</p>", "text/html; charset=utf-8", true},
      {"/sdk/quiz//route//results.html", "results", "text/html; charset=utf-8", true},
      {"/sdk//quiz/index.html", "<p>quiz</p>", "text/html; charset=utf-8", true},
      {"/projects//p1/notes.txt", "notes", "text/plain", false},
      {"/static-sdk-assets/quiz/index.html", "<p>quiz</p>", "text/html; charset=utf-8", false},
      {"/downloaded-files/p1/my%20file.mp3", "mp3", "audio/mpeg", false},
      {"/projects/p1/notes.txt", "notes", "text/plain", false},
      {"/__global/info.json", "{}", "application/json; charset=utf-8", false},
      {"/__custom" + (root() / "projects/p1/notes.txt").string(), "notes", "text/plain", false},
  };
  for (const auto& c : cases) {
    const auto r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.header("content-type"), c.type) << c.path;
    // Routes other than /sdk/ must send no cache-control header at all, not merely a shorter age.
    EXPECT_EQ(r.header("cache-control").has_value(), c.cached) << c.path;
    if (c.cached) {
      EXPECT_EQ(r.header("cache-control"), "public, max-age=86400");
    }
  }
}

TEST_F(FileServerFixture, MissingFilesFoldersAndEscapesAre404WithTheRouteText) {
  writeFile("static-sdk-assets/quiz/index.html", "x");
  // The file lies one level above each route's folder, so a single ".." that got through would
  // find it. The 404s below therefore come from the check and not from a missing file.
  writeFile("secret.txt", "secret");
  // This one lies beside the storage root, two levels above a route's folder, for the case that
  // climbs twice.
  const auto outside = root().parent_path() / "outside.txt";
  std::ofstream(outside) << "outside";
  // The climbs are spelled with encoded dots, encoded slashes and encoded backslashes, behind an
  // existing-looking folder "a", after an encoded leading slash and after a zero byte. The last is
  // a plain "..". A check made before decoding would miss several of them.
  const std::vector<std::string> escapes{"%2e%2e/secret.txt",
                                         "%2E%2E/%2e%2e/" + outside.filename().string(),
                                         "..%2fsecret.txt",
                                         "a/..%2f..%2fsecret.txt",
                                         "a/%2e%2e/%2e%2e/secret.txt",
                                         "..%5csecret.txt",
                                         "..%5c..%5csecret.txt",
                                         "%2F..%2Fsecret.txt",
                                         "%00/../secret.txt",
                                         "../secret.txt"};
  const std::pair<std::string, std::string> routes[] = {
      {"/sdk/", "SDK Asset Not Found"},         {"/static-sdk-assets/", "File Not Found"},
      {"/downloaded-files/", "File Not Found"}, {"/projects/", "File Not Found"},
      {"/__global/", "File Not Found"},
  };
  for (const auto& [prefix, text] : routes) {
    for (const auto& e : escapes) {
      const auto r = get(prefix + e);
      EXPECT_EQ(r.status, 404) << prefix + e;
      // An escape gets the same text as a missing file, so the answer does not reveal what lies
      // outside.
      EXPECT_EQ(r.body, text) << prefix + e;
    }
    const auto missing = get(prefix + "missing.txt");
    EXPECT_EQ(missing.status, 404) << prefix;
    EXPECT_EQ(missing.body, text) << prefix;
  }
  // A folder is never listed nor replaced by its index.html, with or without the trailing slash.
  EXPECT_EQ(get("/sdk/quiz/").status, 404);
  EXPECT_EQ(get("/sdk/quiz").status, 404);
  EXPECT_EQ(get("/__custom/definitely/not/here").body, "File Not Found");
  // A bundle being unpacked is reachable by no route.
  writeFile(".sdk-staging/quiz/index.html", "half");
  // /__custom serves other files under the root by absolute path, but not this folder, even when
  // the path reaches it by way of projects/.. and so does not name it directly.
  for (const std::string& path : std::vector<std::string>{
           "/sdk/../.sdk-staging/quiz/index.html", "/static-sdk-assets/%2e%2e/.sdk-staging/quiz/index.html",
           "/__custom" + (root() / ".sdk-staging/quiz/index.html").string(),
           "/__custom" + (root() / "projects/../.sdk-staging/quiz/index.html").string()}) {
    EXPECT_EQ(get(path).status, 404) << path;
  }
  // It lies outside the storage root, so the test removes it itself.
  std::filesystem::remove(outside);
}

// Paths asked for again are answered from what the file system holds now, and a moved download
// root is followed at once.
TEST_F(FileServerFixture, RepeatedPathsSeeReplacedRemovedAndRelocatedFiles) {
  const std::pair<std::string, std::string> routes[] = {{"/sdk/", "static-sdk-assets/"},
                                                        {"/static-sdk-assets/", "static-sdk-assets/"},
                                                        {"/downloaded-files/", "downloaded-files/"},
                                                        {"/projects/", "projects/"},
                                                        {"/__global/", "__global/"}};
  for (const auto& [prefix, folder] : routes) {
    const auto file = writeFile(folder + "p/a.txt", "first");
    EXPECT_EQ(get(prefix + "p/a.txt").body, "first") << prefix;
    // The new text has another length, so a remembered size would cut the answer short as surely
    // as remembered content would be wrong.
    writeFile(folder + "p/a.txt", "second, longer");
    EXPECT_EQ(get(prefix + "p/a.txt").body, "second, longer") << prefix;
    std::filesystem::remove(file);
    EXPECT_EQ(get(prefix + "p/a.txt").status, 404) << prefix;
    writeFile("secret.txt", "secret");
    // Asked twice because a refusal must hold for a repeated path as well as for a new one.
    for (int again = 0; again < 2; ++again) EXPECT_EQ(get(prefix + "%2e%2e/secret.txt").status, 404) << prefix;
  }
  writeFile("downloaded-files/p/b.txt", "default root");
  // Requested once under the default root first, so that the request after the move would expose a
  // remembered location.
  EXPECT_EQ(get("/downloaded-files/p/b.txt").body, "default root");
  const auto chosen = root().parent_path() / (root().filename().string() + "-chosen");
  std::filesystem::create_directories(chosen / "p");
  std::ofstream(chosen / "p/b.txt") << "chosen root";
  auto& storage = kv::LocalStorageService::instance();
  kv::test::runCore(kv::CryptoService::instance().init());
  // The entry's activePath names the new root, and loadDownloadRootConfig reads it back. The same
  // URL must then deliver the other file without a restart of the server.
  kv::test::runCore(storage.save(kv::StorageNamespace::global, "download_root",
                                 kv::LocalStorageService::Json{{"activePath", chosen.string()}}));
  kv::test::runCore(storage.loadDownloadRootConfig());
  EXPECT_EQ(get("/downloaded-files/p/b.txt").body, "chosen root");
  std::filesystem::remove_all(chosen);
}

TEST_F(FileServerFixture, AddressesAndPortStayTheSameAcrossStarts) {
  // A second start keeps the running server and returns its port; the log line checked below is
  // its only trace.
  EXPECT_EQ(kv::test::runCore(server->start()), port);
  EXPECT_EQ(server->port().get(), port);
  const auto base = "https://localhost:" + std::to_string(port);
  EXPECT_EQ(server->baseUrl(), base);
  EXPECT_EQ(server->sdkUrl("quiz", "index.html"), base + "/sdk/quiz/index.html");
  // The space is left as it is: these URLs are not percent-encoded. The one-argument and
  // two-argument forms must agree.
  EXPECT_EQ(server->downloadedFileUrl("p1/a b.mp4"), base + "/downloaded-files/p1/a b.mp4");
  EXPECT_EQ(server->downloadedFileUrl("p1", "a b.mp4"), base + "/downloaded-files/p1/a b.mp4");
  EXPECT_EQ(logged("Already running on port " + std::to_string(port)).size(), 1u);
  // A SHA-256 digest has 32 bytes, which base64 with padding writes as 11 groups of 4 characters,
  // 44 in all.
  EXPECT_EQ(server->spkiPin()->size(), 44u);

  // Before a start there is no port to put in an address, so each URL is empty instead of pointing
  // nowhere.
  kv::sdk::FileServer unstarted([] { return kv::test::testIdentity(); });
  EXPECT_EQ(unstarted.baseUrl(), std::nullopt);
  EXPECT_EQ(unstarted.sdkUrl("a", "b"), std::nullopt);
  EXPECT_EQ(unstarted.downloadedFileUrl("a"), std::nullopt);
}

TEST_F(FileServerFixture, LargeFilesStreamWholeAndInRanges) {
  // The 17 extra bytes leave a short remainder after the even megabytes, so the last piece sent is
  // a partial one.
  const auto content = pattern(3 * 1024 * 1024 + 17);
  writeFile("downloaded-files/big.bin", content);
  EXPECT_EQ(get("/downloaded-files/big.bin").body, content);
  const auto r = get("/downloaded-files/big.bin", "bytes=1000000-2999999");
  EXPECT_EQ(r.status, 206);
  // Both ends are inclusive, so 1000000 to 2999999 is exactly 2000000 bytes.
  EXPECT_EQ(r.body, content.substr(1000000, 2000000));
}

// The answer is abandoned with one error line; the server goes on serving.
TEST_F(FileServerFixture, AClientThatHangsUpMidFileIsLoggedAndAbandoned) {
  // Meant to be far more than the connection can buffer, so the server still has bytes to write
  // when the client leaves.
  writeFile("downloaded-files/big.bin", pattern(16 * 1024 * 1024));
  FetchOptions o;
  // The client stops after the first piece of the body. fetch then returns that piece instead of
  // throwing, as the limit was asked for.
  o.abortAfter = 1;
  const auto cut = fetch("/downloaded-files/big.bin", o);
  EXPECT_LT(cut.body.size(), 16u * 1024 * 1024);
  // The server learns of the hang-up at its next write; let the loop run until then.
  for (int i = 0; i < 100 && logged("Error handling").empty(); ++i) EXPECT_EQ(get("/health").body, "OK");
  // The health requests above were still answered, and the broken transfer is reported once, not
  // once per failed write.
  EXPECT_EQ(logged("Error handling /downloaded-files/big.bin (").size(), 1u);
}

TEST_F(FileServerFixture, StartFailsWithAnUnusableIdentity) {
  kv::sdk::FileServer broken([] { return kv::sdk::TlsIdentity{"not a certificate", "not a key"}; });
  // The failure reaches the caller as an exception. The server must then look unstarted, without a
  // base URL, and leave one log line.
  EXPECT_ANY_THROW(kv::test::runCore(broken.start()));
  EXPECT_EQ(broken.baseUrl(), std::nullopt);
  EXPECT_EQ(logged("Failed to start").size(), 1u);
}
