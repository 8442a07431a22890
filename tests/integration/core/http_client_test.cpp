/*
 * Drives HttpClient over real local sockets and checks both ends: the answer, error or file the
 * caller gets, and the requests and connections the server counted. The fixture chains a temporary
 * directory, a CA inside it and a server built on that CA, and options() makes a client trust it.
 * Most requests are run to completion by runCore; tests that need overlapping requests, or a
 * client destroyed in mid-request, spawn coroutines and turn the shared loop themselves. Such
 * tests must restart the loop first and keep their locals alive until the coroutines have ended.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <fstream>
#include <sstream>

#include "core/http/HttpClient.h"
#include "support/CoreLoop.h"
#include "support/FileMode.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

using namespace std::chrono_literals;
using kv::HttpClient;
using kv::HttpClientOptions;
using kv::HttpFailureKind;
using kv::HttpRequest;
using kv::HttpResponse;
using kv::HttpResponseType;
using kv::test::HttpsTestServer;
using kv::test::TestRequest;
using kv::test::TestResponse;

namespace {

// The window bits choose the wrapper as well as the window: 15 writes a zlib stream, which HTTP
// calls "deflate", and 15 + 16 writes gzip.
std::string compress(const std::string& data, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Sized for the worst case, so that a single deflate call with Z_FINISH can complete the stream;
  // with too little room it would not return Z_STREAM_END.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the worst-case buffer down to the bytes really written, read from the stream state before
  // deflateEnd.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, not
// an error.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `request` and gives the HttpError it fails with; fails the test when it succeeds.
template <class ErrorType = kv::HttpError>
ErrorType failureOf(HttpClient& client, HttpRequest request) {
  try {
    kv::test::runCore(client.request(std::move(request)));
  } catch (const ErrorType& e) {
    // Returned by value, so with the default type a derived error is cut down to its HttpError
    // part. An exception of an unrelated type isn't caught here and fails the test by escaping.
    return e;
  }
  ADD_FAILURE() << "the request did not fail with the expected error type";
  // ADD_FAILURE doesn't leave the function, so something must be returned. The caller's later
  // checks may even pass with this kind, but the test is already marked as failed.
  return ErrorType(HttpFailureKind::other, "none");
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientOptions options(std::chrono::milliseconds connect = 2000ms, std::chrono::milliseconds receive = 2000ms) {
    HttpClientOptions o;
    o.connectTimeout = connect;
    o.receiveTimeout = receive;
    o.extraCaFile = ca.caCertFile();
    return o;
  }
  HttpResponse get(HttpClient& client, const std::string& path, HttpResponseType type = HttpResponseType::automatic) {
    HttpRequest r;
    r.url = server.url(path);
    r.responseType = type;
    return kv::test::runCore(client.request(std::move(r)));
  }

  // The order of these three members matters: the CA is created under dir and the server is built
  // from the CA. Destruction runs backwards, so the directory goes last.
  kv::test::TempDir dir;
  kv::test::TestCa ca{dir.path() / "ca"};
  HttpsTestServer server{ca};
};

TEST_F(HttpClientTest, ObjectsListsOfObjectsAndTextsAreAnnouncedAsJson) {
  std::vector<TestRequest> seen;
  server.on("/echo", [](const TestRequest&) { return TestResponse{200, {}, "ok"}; });
  HttpClient client(options());

  struct Case {
    // The ordered variant keeps members as inserted; a plain json object would sort them and send
    // "a" before "b".
    nlohmann::ordered_json body;
    kv::HttpHeaders headers;
    std::string wireBody;
    std::optional<std::string> contentType;
  };
  // Strings go out raw, without JSON quotes, yet are still labelled as JSON. Numbers, booleans and
  // a list of plain numbers get no Content-Type at all, and a Content-Type given by the caller
  // replaces the automatic one.
  const std::vector<Case> cases = {
      {{{"b", 1}, {"a", "x"}}, {}, R"({"b":1,"a":"x"})", "application/json"},
      {nlohmann::ordered_json::array({{{"k", true}}}), {}, R"([{"k":true}])", "application/json"},
      {"plain words", {}, "plain words", "application/json"},
      {42, {}, "42", std::nullopt},
      {true, {}, "true", std::nullopt},
      {nlohmann::ordered_json::array({1, 2}), {}, "[1,2]", std::nullopt},
      {"a=1&b=2",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "a=1&b=2",
       "application/x-www-form-urlencoded"},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.method = "PUT";
    r.url = server.url("/echo");
    r.body = c.body;
    r.headers = c.headers;
    kv::test::runCore(client.request(std::move(r)));
  }
  const auto requests = server.requests();
  // The requests ran one after another, so index i on the server matches case i. A wrong count
  // must stop the test before the indexing below.
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i].method, "PUT");
    EXPECT_EQ(requests[i].body, cases[i].wireBody);
    EXPECT_EQ(requests[i].header("Content-Type"), cases[i].contentType);
  }
}

TEST_F(HttpClientTest, AnswersAreTakenAsJsonTextOrBytes) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28, an opening parenthesis, can't continue it. As
  // text, the first byte alone becomes U+FFFD (EF BF BD) and the parenthesis stays; as bytes,
  // nothing changes.
  const std::string invalidUtf8 = "ok \xC3\x28 end";
  server.respond("/json", {200, {{"Content-Type", "application/json; charset=utf-8"}}, R"({"z":1,"a":[2]})"});
  server.respond("/text",
                 {200, {{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, invalidUtf8});
  HttpClient client(options());

  const auto json = get(client, "/json");
  ASSERT_TRUE(json.isJson);
  EXPECT_EQ(json.json.dump(), R"({"z":1,"a":[2]})");  // member order kept

  const auto text = get(client, "/text");
  EXPECT_FALSE(text.isJson);
  EXPECT_EQ(text.body, "ok \xEF\xBF\xBD( end");
  // Repeated headers stay separate values in their order of arrival, and the lookup ignores case.
  EXPECT_EQ(text.headerValues("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));

  EXPECT_EQ(get(client, "/text", HttpResponseType::bytes).body, invalidUtf8);
  // An explicit type wins over the Content-Type: JSON asked for as text stays unparsed, while
  // plain text asked for as JSON is an error.
  EXPECT_EQ(get(client, "/json", HttpResponseType::text).body, R"({"z":1,"a":[2]})");
  EXPECT_THROW(get(client, "/text", HttpResponseType::json), kv::HttpTransportError);
}

TEST_F(HttpClientTest, StatusesOutsideTheRuleFailWithTheAnswer) {
  server.respond("/missing", {404, {{"Content-Type", "text/plain"}}, "no such thing"});
  server.respond("/fine", {304, {{"ETag", "\"v1\""}}, ""});
  HttpClient client(options());

  HttpRequest r;
  // The query is there to be left out: the message expected below ends at "/missing", so a token
  // in an address doesn't end up in error texts.
  r.url = server.url("/missing?token=secret");
  const auto e = failureOf<kv::HttpBadResponseError>(client, r);
  EXPECT_EQ(e.kind(), HttpFailureKind::badResponse);
  EXPECT_EQ(e.status(), 404);
  ASSERT_TRUE(e.response());
  EXPECT_EQ(e.response()->body, "no such thing");
  EXPECT_EQ(std::string(e.what()), "Bad response: status 404 from " + server.url("/missing"));

  // A rule set by the caller decides what counts as success: 404 is below 500, so the same request
  // now returns its answer instead of throwing.
  r.acceptStatus = [](int s) { return s < 500; };
  EXPECT_EQ(kv::test::runCore(client.request(r)).body, "no such thing");

  HttpRequest notModified;
  notModified.url = server.url("/fine");
  notModified.acceptStatus = [](int s) { return s == 200 || s == 304; };
  const auto answer = kv::test::runCore(client.request(notModified));
  EXPECT_EQ(answer.status, 304);
  EXPECT_EQ(answer.header("etag"), "\"v1\"");
}

TEST_F(HttpClientTest, FollowsFiveRedirectsButNotSix) {
  for (int i = 1; i <= 6; ++i) server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
  server.respond("/r7", {200, {}, "end of the chain"});
  // Entering at r3 gives five hops and therefore six requests. The limit counts redirects
  // followed, not requests sent.
  server.redirect("/start5", "/r3");
  HttpClient client(options());

  const auto followed = get(client, "/start5");  // start5 -> r3 -> r4 -> r5 -> r6 -> r7
  EXPECT_EQ(followed.body, "end of the chain");
  // The answer carries the address that finally served it, not the one asked for.
  EXPECT_EQ(followed.url, server.url("/r7"));

  HttpRequest six;
  six.url = server.url("/r1");  // r1 .. r6 redirect: six hops
  const auto e = failureOf(client, six);
  EXPECT_EQ(e.kind(), HttpFailureKind::other);
  EXPECT_NE(std::string(e.what()).find("redirects"), std::string::npos) << e.what();
  EXPECT_EQ(server.requestCount("/r7"), 1u);  // only the chain of five got there
}

// Without following, the redirect itself is the answer; a discarded body leaves nothing behind.
TEST_F(HttpClientTest, ARedirectIsTheAnswerWhenNotFollowed) {
  server.on("/r1", [&](const TestRequest&) { return TestResponse{302, {{"Location", "/r2"}}, "moved"}; });
  server.respond("/r2", {200, {}, "second"});
  HttpClient client(options());

  HttpRequest r;
  r.url = server.url("/r1");
  r.followRedirects = false;
  r.responseType = HttpResponseType::discard;
  // Accepts any status, so the 302 comes back as an ordinary answer whose headers can be read
  // although its body was discarded.
  r.acceptStatus = [](int) { return true; };
  const auto answer = kv::test::runCore(client.request(std::move(r)));
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.header("location"), "/r2");
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(server.requestCount("/r2"), 0u);
}

// A zero receive limit waits for a late answer instead of failing at once.
TEST_F(HttpClientTest, ZeroReceiveLimitWaitsForALateAnswer) {
  TestResponse late{200, {}, "late"};
  late.delay = 400ms;
  server.respond("/late", late);
  HttpClient client(options(2000ms, 0ms));
  EXPECT_EQ(get(client, "/late", HttpResponseType::text).body, "late");
}

TEST_F(HttpClientTest, DecodesGzipAndDeflateAnswers) {
  const std::string text(5000, 'k');
  server.respond("/gz", {200, {{"Content-Encoding", "gzip"}}, compress(text, 15 + 16)});
  server.respond("/df", {200, {{"Content-Encoding", "deflate"}}, compress(text, 15)});
  HttpClient client(options());
  EXPECT_EQ(get(client, "/gz").body, text);
  EXPECT_EQ(get(client, "/df").body, text);
  // The server compresses here without looking at the request, so the offer of gzip has to be
  // checked separately.
  EXPECT_NE(server.requests().front().header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST_F(HttpClientTest, ConnectionTimeOutAgainstAListenerThatNeverAccepts) {
  // The kernel completes TCP connections for a listening socket even if accept is never called.
  // The client therefore gets a TCP connection but no TLS reply, which shows that the connect
  // limit covers the handshake too.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays zero from the initialisation, so bind picks a free one, which getsockname then
  // reads back.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  // The receive limit is far longer than the connect limit, so a failure after 300 ms can be put
  // down to the latter. The stall test below turns the two around.
  HttpClient client(options(300ms, 5000ms));
  HttpRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(port) + "/doc";
  const auto e = failureOf<kv::HttpConnectionTimeoutError>(client, r);
  EXPECT_EQ(e.kind(), HttpFailureKind::connectionTimeout);
  EXPECT_EQ(std::string(e.what()),
            "Connection timed out: no connection to https://127.0.0.1:" + std::to_string(port) + " within 300 ms");
  ::close(fd);
}

TEST_F(HttpClientTest, ReceiveTimeOutWhenTheServerStallsAfterConnecting) {
  // One path sends nothing at all, the other stops partway through its body: the receive limit has
  // to hold before the answer starts and between pieces of it.
  server.respond("/silent", TestResponse{.stall = true});
  server.respond("/half", TestResponse{.body = std::string(1000, 'x'), .stallAfter = 60});
  HttpClient client(options(5000ms, 300ms));

  for (const char* path : {"/silent", "/half"}) {
    HttpRequest r;
    r.url = server.url(path);
    const auto e = failureOf<kv::HttpReceiveTimeoutError>(client, r);
    EXPECT_EQ(e.kind(), HttpFailureKind::receiveTimeout) << path;
    EXPECT_EQ(std::string(e.what()), "Receive timed out: no response data from " + server.url(path) + " within 300 ms");
  }
  // One request for each path, so a timeout isn't followed by a silent second try.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(HttpClientTest, UntrustedCertificateFailsOnceWithoutRetry) {
  server.respond("/doc", {200, {}, "secret"});
  HttpClientOptions untrusting = options();
  // Without the extra file the client has no reason to trust the test CA, and the handshake must
  // fail.
  untrusting.extraCaFile.reset();
  HttpClient client(untrusting);

  HttpRequest r;
  r.url = server.url("/doc");
  const auto e = failureOf<kv::HttpTlsError>(client, r);
  EXPECT_EQ(e.kind(), HttpFailureKind::tls);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that leaves the rest of the message open.
  EXPECT_EQ(std::string(e.what()).rfind("TLS handshake with " + server.url(""), 0), 0u) << e.what();
  // One connection means no retry, and zero requests means that nothing was sent before the
  // certificate was checked.
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_EQ(server.requestCount(), 0u);

  // The same server is trusted through the extra CA file, and by name as well as by address.
  HttpClient trusting(options());
  r.url = server.url("/doc", "localhost");
  EXPECT_EQ(kv::test::runCore(trusting.request(r)).body, "secret");
}

TEST_F(HttpClientTest, ManyRequestsAtOnceFromOneClient) {
  server.on("/n", [](const TestRequest& req) {
    // The delay holds early answers back while later requests start, so that the requests overlap.
    return TestResponse{200, {}, "answer to " + req.target, std::chrono::milliseconds(50)};
  });
  HttpClient client(options());
  // Each coroutine writes only its own slot, and all of them run on the loop turned by this
  // thread, so neither the slots nor the counter need a lock.
  std::vector<std::string> bodies(12);
  int done = 0;
  auto& loop = kv::Runtime::instance().loop();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The index is captured by value because the loop variable moves on before the coroutine runs;
    // everything else is captured by reference and must outlive it.
    boost::asio::co_spawn(
        loop,
        [&, i]() -> boost::asio::awaitable<void> {
          HttpRequest r;
          r.url = server.url("/n?i=" + std::to_string(i));
          bodies[i] = (co_await client.request(std::move(r))).body;
          ++done;
        },
        [](std::exception_ptr e) {
          // Rethrowing here sends the error out of run_one below, so a failed request fails the
          // test instead of leaving the count short.
          if (e) std::rethrow_exception(e);
        });
  }
  // A loop that ran out of work or was stopped earlier returns 0 at once until it is restarted.
  // Turning it one handler at a time lets the test stop as soon as all are done.
  loop.restart();
  while (done < static_cast<int>(bodies.size()) && loop.run_one() > 0) {
  }
  ASSERT_EQ(done, static_cast<int>(bodies.size()));
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "answer to /n?i=" + std::to_string(i));
}

TEST_F(HttpClientTest, StreamsIntoAFileWithProgress) {
  std::string payload(300 * 1024, '\0');
  // The pattern repeats every 251 bytes (index 1 gives 31, index 9 gives 279 % 251 = 28). As 251
  // is prime, the pattern doesn't line up with power-of-two buffers, and a lost or swapped block
  // would show.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 % 251);
  server.respond("/blob", {200, {{"Content-Type", "application/octet-stream"}}, payload});
  server.respond("/gone", {410, {}, "gone"});
  HttpClient client(options());
  // Neither of the two directories exists yet; the client has to create them.
  const auto target = dir.path() / "downloads" / "deep" / "blob.bin";

  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  HttpRequest r;
  r.url = server.url("/blob");
  r.responseType = HttpResponseType::file;
  r.destination = target;
  r.onProgress = [&](std::uint64_t got, std::optional<std::uint64_t> total) { reports.emplace_back(got, total); };
  const auto answer = kv::test::runCore(client.request(r));
  // Lets work still queued on the loop finish before the list of reports is read.
  kv::test::drainLoop();
  EXPECT_EQ(answer.file, target);
  EXPECT_EQ(answer.bodySize, payload.size());
  EXPECT_EQ(readFile(target), payload);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, payload.size());
  EXPECT_EQ(reports.back().second, payload.size());

  // A refused answer leaves the earlier file alone and no part file behind.
  r.url = server.url("/gone");
  EXPECT_EQ(failureOf(client, r).status(), 410);
  EXPECT_EQ(readFile(target), payload);
  // The directory should hold blob.bin alone; a leftover partial file would make the count 2.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(target.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(HttpClientTest, BodiesHeldInMemoryStopAtTheirLimitOnceDecoded) {
  // 80 KB on the wire, 80 MiB decoded.
  const std::string bomb = compress(std::string(80u << 20, '\0'), 15 + 16);
  // Pins the small wire size, so that the large figure exists only after decoding.
  ASSERT_LT(bomb.size(), 100'000u);
  server.respond("/bomb", {200, {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}}, bomb});
  server.respond("/bomb-error", {500, {{"Content-Encoding", "gzip"}}, bomb});
  server.respond("/two-mib", {200, {}, std::string(2u << 20, 'x')});
  server.respond("/small-bomb", {200, {{"Content-Encoding", "gzip"}}, compress(std::string(4u << 20, '\0'), 15 + 16)});
  HttpClient client(options());
  struct Case {
    const char* path;
    HttpResponseType type;
    std::uint64_t limit;
  };
  // The 500 answer shows that error bodies are bound too: the size error takes the place of the
  // bad-response one. The last case is uncompressed and one byte over, 2097152 against a limit of
  // 2097151.
  const Case refused[] = {
      {"/bomb", HttpResponseType::automatic, kv::kDefaultMaxBodyBytes},
      {"/bomb", HttpResponseType::bytes, kv::kDefaultMaxBodyBytes},
      {"/bomb-error", HttpResponseType::text, kv::kDefaultMaxBodyBytes},
      {"/two-mib", HttpResponseType::text, (2u << 20) - 1},
  };
  for (const auto& c : refused) {
    HttpRequest r;
    r.url = server.url(c.path);
    r.responseType = c.type;
    r.maxBodyBytes = c.limit;
    const auto e = failureOf(client, r);
    EXPECT_EQ(e.kind(), HttpFailureKind::other) << c.path;
    EXPECT_EQ(std::string(e.what()),
              "Response from " + server.url(c.path) + " is larger than " + std::to_string(c.limit) + " bytes");
  }

  HttpRequest exact;
  exact.url = server.url("/two-mib");
  // A body of exactly the limit passes, so the limit is the largest size allowed.
  exact.maxBodyBytes = 2u << 20;
  EXPECT_EQ(kv::test::runCore(client.request(exact)).body.size(), 2u << 20);
  // Streamed to disk or dropped, nothing is held: no limit.
  HttpRequest toFile;
  toFile.url = server.url("/small-bomb");
  toFile.responseType = HttpResponseType::file;
  toFile.destination = dir.path() / "bomb.bin";
  // A limit of one byte would stop the request at once if it applied. The sizes checked below are
  // decoded ones, 4194304 bytes.
  toFile.maxBodyBytes = 1;
  EXPECT_EQ(kv::test::runCore(client.request(toFile)).bodySize, 4u << 20);
  HttpRequest dropped;
  dropped.url = server.url("/small-bomb");
  dropped.responseType = HttpResponseType::discard;
  dropped.maxBodyBytes = 1;
  EXPECT_EQ(kv::test::runCore(client.request(dropped)).bodySize, 4u << 20);
}

TEST_F(HttpClientTest, HttpsOnlyRequestsRefusePlainAddressesAndRedirectsToThem) {
  // Built without a CA, this server gives out addresses that are not https.
  HttpsTestServer plain;
  plain.respond("/doc", {200, {}, "plain"});
  server.redirect("/to-plain", plain.url("/doc"));
  HttpClient client(options());
  HttpRequest direct;
  direct.url = plain.url("/doc");
  direct.httpsOnly = true;
  EXPECT_EQ(std::string(failureOf(client, direct).what()),
            "Refused " + plain.url("/doc") + ": only https addresses are allowed");
  HttpRequest redirected;
  redirected.url = server.url("/to-plain");
  redirected.httpsOnly = true;
  // The rule is checked again at the redirect, and the message names the page that redirected, not
  // its target.
  EXPECT_EQ(std::string(failureOf(client, redirected).what()),
            "Refused " + server.url("/to-plain") + ": it redirects to an address that is not https");
  EXPECT_EQ(plain.requestCount(), 0u);
  // Other requests still go where the page sends them.
  redirected.httpsOnly = false;
  EXPECT_EQ(kv::test::runCore(client.request(redirected)).body, "plain");
}

TEST_F(HttpClientTest, DownloadedFilesFollowTheUmask) {
  server.respond("/f", {200, {}, "data"});
  HttpClient client(options());
  // Starting from 0666, the masks should give 0644, 0600 and 0664.
  for (const mode_t mask : {022, 077, 002}) {
    kv::test::ScopedUmask scoped(mask);
    HttpRequest r;
    r.url = server.url("/f");
    r.responseType = HttpResponseType::file;
    // The mask is written in decimal here (18, 63 and 2), which gives each round a new file, so no
    // mode carries over from an earlier one.
    r.destination = dir.path() / "umask" / std::to_string(mask);
    kv::test::runCore(client.request(r));
    EXPECT_EQ(kv::test::modeOf(r.destination), 0666 & ~mask) << std::oct << mask;
  }
}

TEST_F(HttpClientTest, BadInputFailsBeforeAnythingIsSent) {
  HttpClient client(options());
  // Each entry would break the framing of the request: a line break in the method or in a value
  // starts a new line on the wire, and a header name can't contain a blank.
  const std::vector<std::pair<std::string, kv::HttpHeaders>> cases = {
      {"GET /x HTTP/1.1\r\n", {}},
      {"GET", {{"X-Bad", "a\r\nInjected: yes"}}},
      {"GET", {{"Bad Name", "v"}}},
  };
  for (const auto& [method, headers] : cases) {
    HttpRequest r;
    r.method = method;
    r.url = server.url("/x");
    r.headers = headers;
    EXPECT_EQ(failureOf(client, r).kind(), HttpFailureKind::other);
  }
  HttpRequest noUrl;
  EXPECT_EQ(failureOf(client, noUrl).kind(), HttpFailureKind::other);
  EXPECT_EQ(server.requestCount(), 0u);

  HttpClientOptions broken = options();
  broken.extraCaFile = dir.path() / "missing.pem";
  // Building the client with a missing CA file doesn't throw; the problem surfaces as a TLS
  // failure on the first request.
  HttpClient misconfigured(broken);
  HttpRequest r;
  r.url = server.url("/x");
  EXPECT_EQ(failureOf(misconfigured, r).kind(), HttpFailureKind::tls);
}

TEST_F(HttpClientTest, RefusedConnectionAndClosedClientFailAsOther) {
  HttpClient client(options());
  HttpRequest refused;
  {
    // The server lives just long enough to give out an address. After the block its port has no
    // listener, so the connection is refused.
    HttpsTestServer gone(ca);
    refused.url = gone.url("/x");
  }
  const auto e = failureOf(client, refused);
  EXPECT_EQ(e.kind(), HttpFailureKind::other);
  EXPECT_TRUE(e.underlying().has_value());

  server.respond("/slow", TestResponse{.stall = true});
  // Held by pointer so that the client can be destroyed while its request is still waiting.
  auto doomed = std::make_unique<HttpClient>(options());
  std::exception_ptr outcome;
  bool finished = false;
  auto& loop = kv::Runtime::instance().loop();
  HttpRequest slow;
  slow.url = server.url("/slow");
  boost::asio::co_spawn(loop, doomed->request(slow), [&](std::exception_ptr ex, HttpResponse) {
    outcome = ex;
    finished = true;
  });
  // The loop is turned in steps of at most 10 ms until the server has seen the request. Destroying
  // the client earlier could end the request before it was sent, which is a different case.
  loop.restart();
  while (server.requestCount("/slow") == 0) loop.run_one_for(std::chrono::milliseconds(10));
  doomed.reset();
  // Destruction alone doesn't deliver the result: the loop must run on until the coroutine ends
  // and its handler stores the error.
  while (!finished && loop.run_one() > 0) {
  }
  ASSERT_TRUE(finished);
  EXPECT_NE(kv::errorText(outcome).find("its client was closed"), std::string::npos) << kv::errorText(outcome);
}

}  // namespace
