/*
 * Sends SHELL_HTTP_REQUEST messages through the bridge to a local HTTPS server and checks both
 * directions: what the server sees of the method, headers and body, and what the page gets back.
 * An HTTP answer of whatever status gives a reply with status, payload and headers, while a
 * request that gets no answer gives status 0 and an error. The request helper builds the call, and
 * handlers that echo their input make the sent request visible in the reply.
 */
#include "HttpFixture.h"
#include "bridge/BridgeMessage.h"
#include "core/CallJson.h"
#include "core/Text.h"
#include "storage/Base64.h"

namespace kv::bridge::test {
namespace {

using kv::test::TestRequest;
using kv::test::TestResponse;

using HttpRequestActionTest = HttpFixture;

// Builds a call of one message. The members of extra are laid over it at the top level, next to
// url, and one with the same name replaces the default.
Json request(const std::string& url, Json extra = Json::object()) {
  Json message = {{"action", "SHELL_HTTP_REQUEST"}, {"url", url}};
  for (auto& [name, value] : extra.items()) message[name] = value;
  return Json::array({message});
}

TEST_F(HttpRequestActionTest, EveryStatusIsAnAnswerWithBodyAndHeaders) {
  server.respond("/missing", TestResponse{404, {{"Content-Type", "text/plain"}, {"X-Id", "7"}}, "no such thing"});
  auto reply = callWith(request(server.url("/missing")));
  // The names are collected in reply order, so this checks the order of the members and that there
  // are no others.
  std::vector<std::string> members;
  for (auto& [name, value] : reply.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"status", "payload", "headers"}));
  EXPECT_EQ(reply["status"], 404);
  EXPECT_EQ(reply["payload"], "no such thing");
  // Reply headers are looked up in lower case, though the server sent "X-Id".
  EXPECT_EQ(reply["headers"]["x-id"], "7");
  EXPECT_EQ(reply["headers"]["content-type"], "text/plain");
}

TEST_F(HttpRequestActionTest, MethodDefaultsToGetAndIsUpperCased) {
  // The echoed text is the method, a blank and the body, so "GET " with nothing after the blank
  // means an empty body.
  server.on("/echo", [](const TestRequest& r) { return TestResponse{200, {}, r.method + " " + r.body}; });
  EXPECT_EQ(callWith(request(server.url("/echo")))["payload"], "GET ");
  EXPECT_EQ(callWith(request(server.url("/echo"), {{"method", "post"}, {"body", "hi"}}))["payload"], "POST hi");
}

TEST_F(HttpRequestActionTest, ObjectBodyIsSentAsJsonWithHeaders) {
  server.on("/json", [](const TestRequest& r) {
    return TestResponse{
        200, {}, r.header("content-type").value_or("-") + "|" + r.header("x-a").value_or("-") + "|" + r.body};
  });
  auto reply = callWith(
      request(server.url("/json"),
              {{"method", "PUT"}, {"headers", {{"x-a", "1"}}}, {"body", {{"b", 1}, {"a", Json::array({2})}}}}));
  // The body keeps its members in the order given, b before a, and application/json is added
  // although the caller set no content type.
  EXPECT_EQ(reply["payload"], R"(application/json|1|{"b":1,"a":[2]})");
}

// Header names go out as given and in the given order; a name repeated in another case is sent
// once, with the later value.
TEST_F(HttpRequestActionTest, RequestHeadersKeepOrderAndCase) {
  server.respond("/h", TestResponse{200, {}, ""});
  callWith(request(server.url("/h"),
                   {{"headers", Json::parse(R"({"X-Zeta":"1","x-Alpha":"2","X-ALPHA":"3","Accept":"a/b"})")}}));
  const auto seen = server.requests().back().headers;
  std::vector<std::pair<std::string, std::string>> ours;
  // The client may add headers of its own, so only those under test are kept. x-alpha is matched
  // in either case so that a second copy under the other spelling would show up.
  for (const auto& [name, value] : seen) {
    if (name == "X-Zeta" || equalsIgnoringCase(name, "x-alpha") || name == "Accept") ours.emplace_back(name, value);
  }
  // "x-Alpha" keeps its first spelling and its place, but carries "3" from the later "X-ALPHA".
  EXPECT_EQ(ours,
            (std::vector<std::pair<std::string, std::string>>{{"X-Zeta", "1"}, {"x-Alpha", "3"}, {"Accept", "a/b"}}));
}

TEST_F(HttpRequestActionTest, BytesModeGivesBase64) {
  // The length is given because the text begins with a zero byte, which would end it at once: 4
  // raw bytes and the 5 of " text" make 9. In text mode 0xFE and 0xFF each become the three-byte
  // replacement character, so 2 + 6 + 5 = 13 bytes come back.
  const std::string bytes("\x00\x01\xfe\xff text", 9);
  server.respond("/bin", TestResponse{200, {{"Content-Type", "application/json"}}, bytes});
  server.respond("/empty", TestResponse{204, {}, ""});
  // The response type sits inside payload, while the url stays at the top level of the message.
  const Json bytesMode = {{"payload", {{"responseType", "bytes"}}}};
  EXPECT_EQ(callWith(request(server.url("/bin"), bytesMode))["payload"], base64Encode(bytes));
  auto empty = callWith(request(server.url("/empty"), bytesMode));
  EXPECT_EQ(empty["status"], 204);
  EXPECT_EQ(empty["payload"], "");
  // Text mode never decodes JSON and replaces malformed sequences.
  EXPECT_EQ(callWith(request(server.url("/bin")))["payload"], std::string("\x00\x01\xef\xbf\xbd\xef\xbf\xbd text", 13));
}

TEST_F(HttpRequestActionTest, RepeatedHeadersAreJoined) {
  server.respond("/cookies", TestResponse{200, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, "ok"});
  EXPECT_EQ(callWith(request(server.url("/cookies")))["headers"]["set-cookie"], "a=1, b=2");
}

TEST_F(HttpRequestActionTest, ALatin1HeaderValueStillGivesAReply) {
  // A lone 0xE9 is Latin-1 and not valid UTF-8, which nlohmann's default dump refuses with an
  // exception; the reply text carries the replacement character instead.
  server.respond("/latin1", TestResponse{200, {{"X-Name", "caf\xe9"}}, "ok"});
  const auto text = kv::replyJsonText(callWith(request(server.url("/latin1"))));
  EXPECT_NE(text.find("\"x-name\":\"caf\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST_F(HttpRequestActionTest, FailuresAnswerStatusZero) {
  EXPECT_EQ(call(R"({"action":"SHELL_HTTP_REQUEST","method":"GET"})").dump(), R"({"status":0,"error":"Missing url"})");
  EXPECT_EQ(server.requestCount(), 0u);
  // A url of the wrong type raises an error instead of giving a status 0 reply.
  EXPECT_THROW(call(R"({"action":"SHELL_HTTP_REQUEST","url":5})"), BridgeTypeError);

  kv::test::TempDir otherDir;
  kv::test::TestCa other(otherDir.path(), "Untrusted CA");
  // This server's certificate comes from a CA the client does not know, so the connection has to
  // fail in the handshake, before a request is sent; its request count stays 0.
  kv::test::HttpsTestServer untrusted(other);
  untrusted.respond("/", TestResponse{200, {}, "secret"});
  for (const std::string& url : {untrusted.url("/"), std::string(""), std::string("not a url")}) {
    auto reply = callWith(request(url));
    EXPECT_EQ(reply["status"], 0) << url;
    ASSERT_TRUE(reply.contains("error")) << url;
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
    EXPECT_FALSE(reply.contains("payload"));
  }
  EXPECT_EQ(untrusted.requestCount(), 0u);
  // One line for each of the three URLs in the loop; the message without a url adds none.
  EXPECT_EQ(linesWith("Bridge [ERR] SHELL_HTTP_REQUEST: ").size(), 3u);
}

}  // namespace
}  // namespace kv::bridge::test
