/*
 * Runs the start-up of the global configuration against one local HTTPS server that plays eight
 * endpoints under different paths. A test seeds the stored document and ETag if it needs them,
 * sets the answers, builds the service and runs init to its end on the core loop. It then compares
 * the published state and configuration, the requests the server saw, the log lines and what was
 * left in storage. The service is a singleton rebuilt by service(), so changes to the endpoint
 * list have to come before that call.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "config/AppVariant.h"
#include "config/GlobalStateService.h"
#include "logging/LogSink.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"
#include "support/HttpsTestServer.h"
#include "support/TestCa.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using kv::GlobalAppState;
using kv::GlobalStateService;
using kv::StorageNamespace;
using kv::test::runCore;
using kv::test::TestRequest;
using kv::test::TestResponse;

const std::string kNoConfig = "No config available. Check your internet connection.";
const std::string kDoc = R"({"id":"doc-1","all_flutter_sdks":[{"id":"quiz","local_path":"static-sdk-assets/quiz"}]})";
// The "unread" member lets a test tell a document stored as received from one written back out of
// the parsed configuration.
const std::string kNewDoc = R"({"id":"doc-2","all_flutter_sdks":[{"id":"maps"}],"unread":{"kept":true}})";

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back; closing the socket leaves nothing listening there.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class GlobalStateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runCore(kv::CryptoService::instance().init());
    runCore(storage().init());
    // All eight endpoints are the same server and differ only in the path, /e1/doc to /e8/doc, so
    // requests can be counted per endpoint.
    for (int i = 1; i <= 8; ++i) endpoints.push_back(server.url("/e" + std::to_string(i) + "/doc"));
  }
  // Drops the service that still points at this test's server, before the members of the fixture
  // are destroyed.
  void TearDown() override { GlobalStateService::resetForTests({}); }

  kv::LocalStorageService& storage() { return kv::LocalStorageService::instance(); }
  // Replaces the singleton with a fresh one, using the endpoints as they are at this moment. The
  // receive timeout can be shortened for tests in which an endpoint stalls.
  GlobalStateService& service(std::chrono::milliseconds receive = 2000ms) {
    kv::HttpClientOptions client;
    client.connectTimeout = 2000ms;
    client.receiveTimeout = receive;
    client.extraCaFile = ca.caCertFile();
    GlobalStateService::resetForTests({endpoints, client});
    return GlobalStateService::instance();
  }
  // The log is emptied first, so line counts cover this init alone and not the setup or an earlier
  // round.
  void init(GlobalStateService& s) {
    sink.clear();
    runCore(s.init());
  }
  // Puts storage into the state an earlier run would have left. With an ETag it is saved along
  // with the document and also in a record of its own; without one, that record is not written.
  void cache(const std::string& doc, std::optional<std::string> etag) {
    runCore(storage().save(StorageNamespace::global, "global-config-doc", Json::parse(doc), etag));
    if (etag) runCore(storage().writeJson(StorageNamespace::global, "global-config-etag", Json{{"etag", *etag}}));
  }
  // The document is read back through readData and the other records as plain JSON in the global
  // namespace.
  std::optional<Json> stored(const char* key) {
    return key == std::string("global-config-doc") ? runCore(storage().readData(key))
                                                   : runCore(storage().readJson(StorageNamespace::global, key));
  }
  std::vector<std::string> lines(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& l : sink.lines()) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  std::string path(int endpoint) { return "/e" + std::to_string(endpoint) + "/doc"; }

  kv::test::FakePorts ports;
  // The order of the members matters: sink refers into services, the CA is built below dir, and
  // the server needs the CA. They are destroyed in reverse.
  kv::test::FreshServices<kv::CryptoService, kv::LocalStorageService, kv::AppVariant> services;
  kv::MemoryLogSink& sink = services.log;
  kv::test::TempDir dir;
  kv::test::TestCa ca{dir.path() / "ca"};
  kv::test::HttpsTestServer server{ca};
  std::vector<std::string> endpoints;
};

TEST_F(GlobalStateServiceTest, FirstStartWithoutNetworkEndsInErrorAfterEightAttempts) {
  const int port = closedPort();
  // Keeps the path of each endpoint and swaps the host and port in front of it, so "/e1/doc" is
  // now asked for where nothing listens.
  for (auto& e : endpoints) e = "https://127.0.0.1:" + std::to_string(port) + e.substr(e.find("/e"));
  auto& s = service();
  std::vector<GlobalAppState> seen;
  auto sub = s.state().subscribe([&](GlobalAppState v) { seen.push_back(v); });
  init(s);

  EXPECT_EQ(s.state().get(), GlobalAppState::error);
  EXPECT_EQ(s.error(), kNoConfig);
  EXPECT_FALSE(s.config().get());
  EXPECT_EQ(seen, std::vector<GlobalAppState>{GlobalAppState::error});  // it started as loading
  const auto failures = lines("App [ERR] GlobalStateService: Failed from https://127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(failures.size(), 8u);
  // Eight error lines in all, the same number as the failed attempts, so the final error state is
  // not logged as a further one.
  EXPECT_EQ(lines("[ERR]").size(), 8u);
  EXPECT_NE(failures[0].find("/e1/doc?bundleId="), std::string::npos) << failures[0];
  // There was no HTTP answer, so the status is null; 7 is curl's code for a connection that could
  // not be made.
  EXPECT_NE(failures[0].find(" [other] status=null error=curl 7 ("), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find(" msg=Failed to connect to 127.0.0.1 port "), std::string::npos) << failures[0];
  EXPECT_NE(failures[7].find("/e8/doc?"), std::string::npos) << failures[7];
}

TEST_F(GlobalStateServiceTest, CachedCopyAndNotModifiedMakeExactlyOneRequest) {
  cache(kDoc, "\"v1\"");
  // 304 has no body: the service has to go on with the cached document, and must not take this for
  // a failure and ask the next endpoint.
  server.respond(path(1), {304, {{"ETag", "\"v1\""}}, ""});
  auto& s = service();
  init(s);

  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(s.state().get(), GlobalAppState::running);
  ASSERT_TRUE(s.config().get());
  EXPECT_EQ(s.config().get()->id, "doc-1");
  EXPECT_EQ(s.etag(), "\"v1\"");
  EXPECT_FALSE(s.error());
  EXPECT_EQ(lines("App [DBG] GlobalStateService: GET " + s.appendAppParams(endpoints[0]) + " → 304").size(), 1u);
}

TEST_F(GlobalStateServiceTest, TimeOutThenDocumentReplacesDocumentAndEtag) {
  cache(kDoc, "\"v1\"");
  // The first endpoint accepts the request and never answers, so only the receive timeout can move
  // the service on.
  server.respond(path(1), TestResponse{.stall = true});
  server.respond(path(2), {200, {{"ETag", "\"v2\""}, {"Content-Type", "application/json"}}, kNewDoc});
  auto& s = service(300ms);
  std::vector<std::string> published;
  // The published pointer may be null, which is recorded as "none" instead of being followed.
  auto sub = s.config().subscribe([&](const kv::GlobalConfigPtr& c) { published.push_back(c ? *c->id : "none"); });
  init(s);

  EXPECT_EQ(s.state().get(), GlobalAppState::running);
  EXPECT_EQ(published, (std::vector<std::string>{"doc-1", "doc-2"}));  // cached first, then fetched
  EXPECT_EQ(s.etag(), "\"v2\"");
  EXPECT_EQ(stored("global-config-etag"), (Json{{"etag", "\"v2\""}}));
  EXPECT_EQ(stored("global-config-doc")->dump(), kNewDoc);  // as received, unread members included
  EXPECT_EQ(server.requestCount(path(2)), 1u);
  // The search ends with the first usable document, so the endpoints after it are not asked.
  for (int i = 3; i <= 8; ++i) EXPECT_EQ(server.requestCount(path(i)), 0u) << i;
  const auto failed = lines("[ERR] GlobalStateService: Failed from ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("[receiveTimeout] status=null error=null msg=no data for 300 ms: Receive timed out"),
            std::string::npos)
      << failed[0];
}

TEST_F(GlobalStateServiceTest, UnusableBodiesMoveOnToTheNextEndpoint) {
  // The first six endpoints each fail in their own way: an HTML page, an empty body, broken JSON,
  // two ETag headers, a member of the wrong type and a status of 500. The seventh has a good
  // document, and the eighth must stay untouched.
  server.respond(path(1), {200, {{"Content-Type", "text/html"}}, "  <!doctype html><html>maintenance</html>"});
  server.respond(path(2), {200, {}, ""});
  server.respond(path(3), {200, {}, "{ not json"});
  server.respond(path(4), {200, {{"ETag", "\"a\""}, {"ETag", "\"b\""}}, kNewDoc});
  server.respond(path(5), {200, {}, R"({"all_flutter_sdks": "quiz"})"});
  server.respond(path(6), {500, {}, "{}"});
  // White space around the document does no harm, and it is gone from the stored copy, which is
  // compared with the plain text below.
  server.respond(path(7), {200, {}, "\n  " + kNewDoc + "\n"});
  auto& s = service();
  init(s);

  EXPECT_EQ(s.state().get(), GlobalAppState::running);
  EXPECT_EQ(s.config().get()->id, "doc-2");
  EXPECT_EQ(server.requestCount(path(8)), 0u);
  // No parse line for the HTML page or the empty body; one for the broken JSON.
  EXPECT_EQ(lines("GlobalStateService: JSON parse").size(), 1u);
  const auto errors = lines("[ERR]");
  // Four lines for six failures: endpoints three to six log one each, while the HTML page and the
  // empty body are passed over without an error.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_NE(errors[0].find("JSON parse"), std::string::npos);
  EXPECT_NE(errors[1].find("Error from " + s.appendAppParams(endpoints[3]) +
                           ": The answer carries more than one ETag header"),
            std::string::npos)
      << errors[1];
  EXPECT_NE(errors[2].find(": Config document: \"all_flutter_sdks\" must be a list"), std::string::npos) << errors[2];
  EXPECT_NE(errors[3].find("[badResponse] status=500 error=null msg=status 500 is not accepted: Bad response"),
            std::string::npos)
      << errors[3];
  // The document that failed to parse never reached the disk.
  EXPECT_EQ(stored("global-config-doc")->dump(), kNewDoc);
}

TEST_F(GlobalStateServiceTest, AnswerWithoutEtagKeepsTheStoredEtag) {
  cache(kDoc, "\"v1\"");
  // A new document without an ETag header; the checks below expect the document to be replaced and
  // the old ETag to stay, in the service and on disk.
  server.respond(path(1), {200, {}, kNewDoc});
  auto& s = service();
  init(s);

  EXPECT_EQ(s.config().get()->id, "doc-2");
  EXPECT_EQ(stored("global-config-doc")->dump(), kNewDoc);
  EXPECT_EQ(s.etag(), "\"v1\"");
  EXPECT_EQ(stored("global-config-etag"), (Json{{"etag", "\"v1\""}}));
}

TEST_F(GlobalStateServiceTest, AppParametersInOrderWithPlusForBlanks) {
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before loadFrom reads it. The fixedProjectId comes out as projectId=p1 in the query.
  std::ofstream(dir.path() / "variant.json") << R"({"fixedProjectId": "p1"})";
  kv::AppVariant::instance().loadFrom(dir.path() / "variant.json");
  server.respond(path(1), {200, {}, kDoc});
  auto& s = service();
  init(s);

  ASSERT_EQ(server.requestCount(), 1u);
  // The values are form-encoded: a blank becomes a plus, the slash %2F and the parentheses %28 and
  // %29.
  EXPECT_EQ(server.requests()[0].target,
            path(1) +
                "?bundleId=dev.kvshell.KVShell&appVersion=0.1.0&buildNumber=7&projectId=p1&platform=linux"
                "&osVersion=Debian+GNU%2FLinux+12+%28bookworm%29+%28Linux+6.1.0%29");
  // Nothing was cached, so there is no ETag to send.
  EXPECT_FALSE(server.requests()[0].header("If-None-Match"));
}

TEST_F(GlobalStateServiceTest, UnreadablePackageInformationLeavesItsParametersOut) {
  // Without package information bundleId, appVersion and buildNumber drop out, and an empty OS
  // version drops osVersion. Only the platform remains, and the fetch still goes ahead.
  ports.system.failPackageInfo = true;
  ports.system.osVersion = "";
  server.respond(path(1), {200, {}, kDoc});
  auto& s = service();
  init(s);

  EXPECT_EQ(server.requests().at(0).target, path(1) + "?platform=linux");
  EXPECT_EQ(lines("App [ERR] GlobalStateService: read package info: package information unavailable").size(), 1u);
}

TEST_F(GlobalStateServiceTest, StoredEtagWithoutDocumentIsSentAnd304EndsInError) {
  // An ETag record with no document beside it. It is still sent, so the server may answer 304
  // although there is no copy to fall back on.
  runCore(storage().writeJson(StorageNamespace::global, "global-config-etag", Json{{"etag", "\"orphan\""}}));
  server.respond(path(1), {304, {}, ""});
  auto& s = service();
  init(s);

  // The 304 ends the round: the other seven endpoints are not asked, and the missing document
  // leads to the error state.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("If-None-Match"), "\"orphan\"");
  EXPECT_EQ(s.state().get(), GlobalAppState::error);
  EXPECT_EQ(s.error(), kNoConfig);
}

TEST_F(GlobalStateServiceTest, CachedDocumentThatFailsToParseEndsInitBeforeTheFetch) {
  // The list holds the number 1 where an SDK object belongs, which gives the error for entry 0.
  cache(R"({"all_flutter_sdks": [1]})", std::nullopt);
  server.respond(path(1), {200, {}, kDoc});
  auto& s = service();
  // The second round shows that init fails the same way when repeated on the same service. No
  // request goes out in either round, though the first endpoint has a good document.
  for (int round = 0; round < 2; ++round) {
    init(s);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(s.state().get(), GlobalAppState::error);
    EXPECT_EQ(s.error(), "Config document: SDK entry 0 must be an object");
    EXPECT_EQ(lines("App [ERR] GlobalStateService: Init: Config document: SDK entry 0 must be an object").size(), 1u);
  }
}

TEST_F(GlobalStateServiceTest, EtagRecordWithANonTextMemberFailsInit) {
  cache(kDoc, std::nullopt);
  // Overwrites only the ETag record; the cached document itself is in order, so the failure can
  // come from nowhere else.
  runCore(storage().writeJson(StorageNamespace::global, "global-config-etag", Json{{"etag", 5}}));
  auto& s = service();
  init(s);
  // The cached document was not published before the failure, so nothing is held.
  EXPECT_EQ(s.state().get(), GlobalAppState::error);
  EXPECT_EQ(s.error(), "The stored ETag record's \"etag\" is not a text");
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(GlobalStateServiceTest, InitAgainPassesThroughLoadingAndKeepsTheParameters) {
  server.respond(path(1), {200, {{"ETag", "\"v1\""}}, kDoc});
  auto& s = service();
  init(s);
  ASSERT_EQ(s.state().get(), GlobalAppState::running);

  std::vector<GlobalAppState> seen;
  // Subscribed after the first init, so the list holds only the states of the second.
  auto sub = s.state().subscribe([&](GlobalAppState v) { seen.push_back(v); });
  // If the parameters were built anew, this value would change the query and the two targets would
  // differ.
  ports.system.osVersion = "Changed 2";
  // Replaces the earlier answer of this path. The ETag taken in the first init is sent back, and
  // the 304 keeps doc-1 in place.
  server.respond(path(1), {304, {}, ""});
  init(s);

  EXPECT_EQ(seen, (std::vector<GlobalAppState>{GlobalAppState::loading, GlobalAppState::running}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, requests[0].target);  // app parameters built once
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(s.config().get()->id, "doc-1");
}

TEST_F(GlobalStateServiceTest, ReportsEveryAttempt) {
  server.respond(path(1), {503, {}, "busy"});
  server.respond(path(2), {200, {{"ETag", "\"v9\""}}, kDoc});
  auto& s = service();
  std::vector<kv::ConfigAttempt> attempts;
  // The observer is set before init, because that is when the attempts are made.
  s.setAttemptObserver([&](const kv::ConfigAttempt& a) { attempts.push_back(a); });
  init(s);

  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].url, s.appendAppParams(endpoints[0]));
  EXPECT_EQ(attempts[0].status, 503);
  // rfind from position 0 equals 0 only if the outcome begins with this text, so whatever follows
  // it is left open.
  EXPECT_EQ(attempts[0].outcome.rfind("failed [badResponse]: Bad response: status 503", 0), 0u) << attempts[0].outcome;
  EXPECT_EQ(attempts[1].status, 200);
  EXPECT_EQ(attempts[1].outcome, "document taken with ETag \"v9\"");
}

// The second address ends in a slash and the first does not; both must give exactly one slash
// before the document path, and the port is kept.
TEST(GlobalStateServiceEndpoints, BaseAddressesGetTheDocumentPath) {
  EXPECT_EQ(
      GlobalStateService::endpointsFor({"https://a.example", "https://b.example:8443/"}),
      (std::vector<std::string>{"https://a.example/pub-json-data/__korvalis-global-docs/global-app-config-doc",
                                "https://b.example:8443/pub-json-data/__korvalis-global-docs/global-app-config-doc"}));
}

}  // namespace
