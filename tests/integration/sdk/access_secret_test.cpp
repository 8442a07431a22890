// The file server's per-run access secret and the sandbox of stored and arbitrary files, over
// real TLS connections.
#include <gtest/gtest.h>

#include "FileServerFixture.h"
#include "core/http/HttpRequest.h"
#include "sdk/AccessSecret.h"
#include "support/CoreLoop.h"

using kv::test::FetchOptions;
using kv::test::FileServerFixture;

namespace {

struct RouteCase {
  std::string method, path;
  long status;  // with the secret
  std::string body;
};

// The expected bodies are the contents the calling test writes, so both must change together.
// `custom` is an absolute path and brings its own leading slash after "/__custom". The
// /decrypt-audio row is a 403 even with the secret, but its text differs from the "Forbidden" of a
// refusal.
std::vector<RouteCase> everyRoute(const std::filesystem::path& custom) {
  return {
      {"GET", "/sdk/quiz/index.html", 200, "<p>quiz</p>"},
      {"HEAD", "/sdk/quiz/index.html", 200, ""},
      {"GET", "/__custom" + custom.string(), 200, "<p>download</p>"},
      {"GET", "/downloaded-files/p1/a.html", 200, "<p>download</p>"},
      {"GET", "/static-sdk-assets/quiz/index.html", 200, "<p>quiz</p>"},
      {"GET", "/projects/p1/a.html", 200, "<p>project</p>"},
      {"GET", "/__global/a.html", 200, "<p>global</p>"},
      {"GET", "/decrypt-audio?sid=none&p=x", 403, "No decryption session"},
      {"GET", "/nowhere", 404, "Not Found"},
      {"OPTIONS", "/sdk/quiz/index.html", 204, ""},
      {"POST", "/sdk/quiz/index.html", 405, ""},
  };
}

}  // namespace

TEST_F(FileServerFixture, WithoutTheSecretEveryRouteButHealthIsForbidden) {
  writeFile("static-sdk-assets/quiz/index.html", "<p>quiz</p>");
  const auto custom = writeFile("downloaded-files/p1/a.html", "<p>download</p>");
  writeFile("projects/p1/a.html", "<p>project</p>");
  writeFile("__global/a.html", "<p>global</p>");
  // Each route is asked twice, with and without the cookie. The first answer proves that the route
  // works, so that the 403 of the second can come from nothing but the missing secret.
  for (const auto& c : everyRoute(custom)) {
    FetchOptions o;
    o.method = c.method;
    const auto allowed = fetch(c.path, o);
    EXPECT_EQ(allowed.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(allowed.body, c.body) << c.method << " " << c.path;

    o.withoutSecret = true;
    const auto refused = fetch(c.path, o);
    EXPECT_EQ(refused.status, 403) << c.method << " " << c.path;
    // A HEAD answer carries no body, so the refusal shows in its status alone.
    EXPECT_EQ(refused.body, c.method == "HEAD" ? "" : "Forbidden") << c.method << " " << c.path;
    // A refusal must not carry the headers of a file answer, which would tell the caller that the
    // file exists or how it may be read.
    EXPECT_FALSE(refused.header("content-range") || refused.header("accept-ranges") || refused.header("cache-control"))
        << c.method << " " << c.path;
    EXPECT_NE(refused.header("content-type"), "text/html; charset=utf-8") << c.method << " " << c.path;
  }
  FetchOptions o;
  o.withoutSecret = true;
  // The second path shows that a query string does not take the health check out of its exemption.
  for (const char* path : {"/health", "/health?x=1"}) {
    const auto health = fetch(path, o);
    EXPECT_EQ(health.status, 200) << path;
    EXPECT_EQ(health.body, "OK") << path;
  }
}

TEST_F(FileServerFixture, OnlyTheExactSecretUnderItsNamePasses) {
  writeFile("static-sdk-assets/quiz/index.html", "<p>quiz</p>");
  const std::string t = kv::sdk::access::token();
  EXPECT_GE(t.size(), 43u);
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  // The accepted rows put the cookie alone, between others, after a semicolon without a space, and
  // in a second Cookie header. The refused rows change one thing each: a character too many, the
  // first or last one missing, an empty value, the name's case, another name, a name that merely
  // ends in kv_access, or the right value in a different header.
  const Case cases[] = {
      {{"Cookie: kv_access=" + t}, 200},
      {{"Cookie: a=1; kv_access=" + t + "; b=2"}, 200},
      {{"Cookie: a=1;kv_access=" + t}, 200},
      {{"Cookie: a=1", "Cookie: kv_access=" + t}, 200},
      {{"Cookie: kv_access=" + t + "x"}, 403},
      {{"Cookie: kv_access=" + t.substr(1)}, 403},
      {{"Cookie: kv_access=" + t.substr(0, t.size() - 1)}, 403},
      {{"Cookie: kv_access="}, 403},
      {{"Cookie: KV_ACCESS=" + t}, 403},
      {{"Cookie: other=" + t}, 403},
      {{"Cookie: xkv_access=" + t}, 403},
      {{"Kv-Access: " + t}, 403},
      {{"Authorization: Bearer " + t}, 403},
  };
  for (const auto& c : cases) {
    FetchOptions o;
    // Otherwise fetch would add a valid cookie of its own and the refused rows would pass.
    o.withoutSecret = true;
    o.headers = c.headers;
    EXPECT_EQ(fetch("/sdk/quiz/index.html", o).status, c.status) << c.headers.back();
  }
}

// The engine carries the cookie for every frame of the view; what a document of another site asks
// for is refused even with it. Requests that name no document (the shell's client, curl) pass.
TEST_F(FileServerFixture, DocumentsOfOtherSitesAreRefusedWithTheSecret) {
  writeFile("static-sdk-assets/quiz/index.html", "<p>quiz</p>");
  const std::string own = "https://localhost:" + std::to_string(port);
  // The neighbouring port stays valid: 65535 has no successor, so port 1 stands in for it.
  const std::string otherPort = "https://localhost:" + std::to_string(port == 65535 ? 1 : port + 1);
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {{}, 200},
      {{"Origin: " + own}, 200},
      {{"Origin: " + own, "Sec-Fetch-Site: same-origin"}, 200},
      {{"Sec-Fetch-Site: same-origin"}, 200},
      {{"Sec-Fetch-Site: none"}, 200},
      {{"Origin: https://127.0.0.1:" + std::to_string(port)}, 403},
      {{"Origin: " + otherPort}, 403},
      {{"Origin: https://ads.example"}, 403},
      {{"Origin: null"}, 403},
      {{"Origin: " + own + "/"}, 403},
      {{"Origin: " + own, "Origin: " + own}, 403},
      {{"Sec-Fetch-Site: cross-site"}, 403},
      {{"Sec-Fetch-Site: same-site"}, 403},
      {{"Origin: " + own, "Sec-Fetch-Site: cross-site"}, 403},
      {{"Sec-Fetch-Site: same-origin", "Sec-Fetch-Site: cross-site"}, 403},
  };
  for (const auto& c : cases) {
    FetchOptions o;
    o.headers = c.headers;
    // fetch adds the valid cookie here, so each 403 is due to the headers of the case.
    const auto r = fetch("/sdk/quiz/index.html", o);
    const std::string label = c.headers.empty() ? "no headers" : c.headers.back();
    EXPECT_EQ(r.status, c.status) << label;
    if (c.status == 403) EXPECT_EQ(r.body, "Forbidden") << label;
  }
  // The health check stays open to anyone.
  FetchOptions foreign;
  foreign.headers = {"Origin: https://ads.example", "Sec-Fetch-Site: cross-site"};
  EXPECT_EQ(fetch("/health", foreign).status, 200);
}

TEST_F(FileServerFixture, StoredAndArbitraryFilesAreSandboxedTheSdkPagesAreNot) {
  writeFile("static-sdk-assets/quiz/index.html", "<p>quiz</p>");
  const auto custom = writeFile("downloaded-files/p1/a.html", "<p>download</p>");
  writeFile("projects/p1/a.html", "<p>project</p>");
  writeFile("__global/a.html", "<p>global</p>");
  struct Case {
    std::string path;
    bool sandboxed;
  };
  // The last two rows read the same file. The sandbox therefore depends on the route by which a
  // file is asked for, not on the file.
  const Case cases[] = {
      {"/downloaded-files/p1/a.html", true}, {"/__custom" + custom.string(), true},
      {"/projects/p1/a.html", true},         {"/__global/a.html", true},
      {"/sdk/quiz/index.html", false},       {"/static-sdk-assets/quiz/index.html", true},
  };
  for (const auto& c : cases) {
    // Whole and partial answers are both checked, since a range must not lose the policy header.
    for (const std::string range : {"", "bytes=0-3"}) {
      const auto r = get(c.path, range);
      EXPECT_EQ(r.status, range.empty() ? 200 : 206) << c.path;
      // For an unsandboxed route nullopt demands that the header be absent, not just different.
      EXPECT_EQ(r.header("content-security-policy"), c.sandboxed ? std::optional<std::string>("sandbox") : std::nullopt)
          << c.path << " " << range;
    }
  }
}

TEST_F(FileServerFixture, TheShellsOwnRequestsToItsServerCarryTheSecret) {
  // The process's server: the bridge's requests are addressed to it.
  auto& own = kv::sdk::FileServer::instance();
  const int ownPort = kv::test::runCore(own.start());
  const std::string p = std::to_string(ownPort);
  struct Case {
    std::string url;
    bool carries;
  };
  const Case cases[] = {
      {"https://localhost:" + p + "/sdk/x/a.ts", true},
      {"https://127.0.0.1:" + p + "/x", true},
      {"HTTPS://LocalHost:" + p + "/x", true},
      {"http://localhost:" + p + "/x", false},
      {"https://localhost:" + std::to_string(ownPort == 65535 ? 1 : ownPort + 1) + "/x", false},
      {"https://localhost/x", false},
      {"https://example.com:" + p + "/x", false},
      {"https://localhost.example.com:" + p + "/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    kv::HttpRequest request;
    request.url = c.url;
    kv::sdk::access::addIfOwnServer(request);
    const bool carries = request.headers.size() == 1 && request.headers[0].first == "Cookie" &&
                         request.headers[0].second == kv::sdk::access::cookiePair();
    EXPECT_EQ(carries, c.carries) << c.url;
    // Guards against the cookie being added twice.
    EXPECT_LE(request.headers.size(), 1u) << c.url;
  }
  // And the server admits what they carry.
  writeFile("static-sdk-assets/quiz/index.html", "<p>quiz</p>");
  kv::HttpRequest request;
  request.url = *own.baseUrl() + "/sdk/quiz/index.html";
  kv::sdk::access::addIfOwnServer(request);
  FetchOptions o;
  o.withoutSecret = true;
  // The header made for the process-wide server is sent to the fixture's server, as fetch uses the
  // latter's address. It passes because both servers of the process accept the same secret. at(0)
  // throws, and so fails the test, if no header was added.
  o.headers = {request.headers.at(0).first + ": " + request.headers.at(0).second};
  EXPECT_EQ(fetch("/sdk/quiz/index.html", o).status, 200);
}
