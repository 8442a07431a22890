/*
 * Checks the rules applied around an HTTP transfer: which requests are refused before sending,
 * which bodies are announced as JSON, how answer headers are read and what error texts show of an
 * address. The rules are plain functions on requests, headers and values, so no test opens a
 * connection.
 */
#include <gtest/gtest.h>

#include "core/Text.h"
#include "core/http/CurlFailure.h"
#include "core/http/HttpError.h"
#include "core/http/HttpRules.h"

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

// checkRequest returns quietly for a usable request and throws HttpTransportError otherwise. An
// empty header value is allowed, but one with a line break is refused, since it would start a
// second header on the wire. The NUL row passes a length of 3 because a plain literal would end
// after the a.
TEST(HttpRules, RequestsThatMustNotBeSent) {
  struct Case {
    std::string method;
    HttpHeaders headers;
    HttpResponseType type;
    const char* error;  // none: the request is sent
  };
  const Case cases[] = {
      {"GET", {{"X-A", "1"}, {"Empty", ""}}, HttpResponseType::text, nullptr},
      {"M-SEARCH", {}, HttpResponseType::text, nullptr},
      {"GET POST", {}, HttpResponseType::text, "Invalid HTTP method \"GET POST\""},
      {"", {}, HttpResponseType::text, "Invalid HTTP method \"\""},
      {"GET", {{"X A", "1"}}, HttpResponseType::text, "Invalid HTTP header \"X A\""},
      {"GET", {{"X-A", "1\r\nX-B: 2"}}, HttpResponseType::text, "Invalid HTTP header \"X-A\""},
      {"GET", {{"X-A", std::string("a\0b", 3)}}, HttpResponseType::text, "Invalid HTTP header \"X-A\""},
      {"GET", {}, HttpResponseType::file, "A download to a file needs a destination"},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.headers = c.headers;
    r.responseType = c.type;
    if (!c.error) {
      EXPECT_NO_THROW(checkRequest(r)) << c.method;
      continue;
    }
    try {
      checkRequest(r);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const HttpTransportError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// Objects, texts and non-empty lists made up of objects are announced. One number among the
// objects is enough to turn that off.
TEST(HttpRules, WhichBodiesAreAnnouncedAsJson) {
  EXPECT_TRUE(announcesJson(Json{{"a", 1}}));
  EXPECT_TRUE(announcesJson(Json::array({Json{{"a", 1}}, Json::object()})));
  EXPECT_TRUE(announcesJson("text"));
  EXPECT_FALSE(announcesJson(7));
  EXPECT_FALSE(announcesJson(false));
  EXPECT_FALSE(announcesJson(Json::array({1, 2})));
  EXPECT_FALSE(announcesJson(Json::array({Json{{"a", 1}}, 2})));
  EXPECT_FALSE(announcesJson(Json::array()));
}

// Header names and types match in any case, and padding and parameters such as charset are
// ignored. A +json suffix counts only with a type in front of it.
TEST(HttpRules, AnswerHeaders) {
  EXPECT_TRUE(isJsonType({{"content-type", " Application/JSON ; charset=utf-8"}}));
  EXPECT_TRUE(isJsonType({{"Content-Type", "application/problem+json"}}));
  EXPECT_TRUE(isJsonType({{"Content-Type", "text/json"}}));
  EXPECT_FALSE(isJsonType({{"Content-Type", "text/plain"}}));
  EXPECT_FALSE(isJsonType({{"Content-Type", "+json"}}));
  EXPECT_FALSE(isJsonType({}));

  // A length is used only if it is one non-negative number that fits. Under gzip it counts the
  // compressed bytes, not those delivered after decoding, so it is dropped; identity changes
  // nothing.
  EXPECT_EQ(expectedLength({{"Content-Length", " 1000 "}}), 1000u);
  EXPECT_EQ(expectedLength({{"Content-Length", "10, 10"}}), std::nullopt);
  EXPECT_EQ(expectedLength({{"Content-Length", "-1"}}), std::nullopt);
  EXPECT_EQ(expectedLength({{"Content-Length", "99999999999999999999999"}}), std::nullopt);
  EXPECT_EQ(expectedLength({{"Content-Length", "10"}, {"Content-Encoding", "gzip"}}), std::nullopt);
  EXPECT_EQ(expectedLength({{"Content-Length", "10"}, {"Content-Encoding", "Identity"}}), 10u);
  EXPECT_EQ(expectedLength({}), std::nullopt);
}

TEST(HttpRules, ErrorTextsShowNoSecretsOfTheAddress) {
  EXPECT_EQ(displayUrl("https://user:pw@example.com:8443/a/b?token=x#f"), "https://example.com:8443/a/b");
  // The second argument also drops the path, leaving scheme and host.
  EXPECT_EQ(displayUrl("https://example.com/a?token=x", true), "https://example.com");
  EXPECT_EQ(displayUrl(""), "(no address)");
  EXPECT_EQ(displayUrl("::not a url"), "(invalid address)");
  EXPECT_TRUE(isTlsFailure(CURLE_PEER_FAILED_VERIFICATION));
  EXPECT_FALSE(isTlsFailure(CURLE_COULDNT_CONNECT));
  // The description is taken from libcurl, as its wording may differ between releases.
  EXPECT_EQ(curlCodeText(CURLE_COULDNT_CONNECT),
            std::string("curl 7 (") + curl_easy_strerror(CURLE_COULDNT_CONNECT) + ")");
}

TEST(Text, AsciiCaseIgnoresTheLocale) {
  // The last two bytes are a capital umlaut in UTF-8 and must come through unchanged, since only A
  // to Z are mapped.
  EXPECT_EQ(lowerAscii("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
  EXPECT_EQ(upperAscii("post"), "POST");
  EXPECT_TRUE(equalsIgnoringCase("X-Alpha", "x-ALPHA"));
  EXPECT_FALSE(equalsIgnoringCase("X-Alpha", "X-Alph"));
}

}  // namespace
}  // namespace kv
