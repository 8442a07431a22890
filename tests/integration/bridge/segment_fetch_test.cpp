/*
 * Checks that the bridge fetches an encrypted segment, decrypts it with the key of a stream
 * session and returns the plain bytes as Base64. The test encrypts the same text under two
 * starting counters and serves each under a matching name, so a wrong choice of counter gives
 * garbage instead of the text. The stream sessions are a singleton and are cleared after each
 * test.
 */
#include "HttpFixture.h"
#include "sdk/AesCtr.h"
#include "sdk/StreamSessions.h"
#include "storage/Base64.h"

namespace kv::bridge::test {
namespace {

using kv::test::TestResponse;

class SegmentFetchTest : public HttpFixture {
 protected:
  void TearDown() override {
    sdk::StreamSessions::instance().clear();
    HttpFixture::TearDown();
  }
  Json fetch(const std::string& streamId, const std::string& url) {
    return callWith(Json::array(
        {Json{{"action", "FETCH_DECRYPTED_SEGMENT"}, {"payload", {{"streamId", streamId}, {"url", url}}}}}));
  }
};

// The test server is on 127.0.0.1 but is not the shell's file server: its segments are fetched,
// and an empty answer is an error.
TEST_F(SegmentFetchTest, FetchedSegmentsUseTheIndexOfTheirName) {
  // The session below is opened with the same values as hex: "07" sixteen times is this key, and
  // 32 letters a are the sixteen 0xAA bytes of the IV.
  const std::vector<std::uint8_t> key(16, 7);
  sdk::CounterBlock iv{};
  iv.fill(0xAA);
  const auto id =
      sdk::StreamSessions::instance().openSession("a", "07070707070707070707070707070707", std::string(32, 'a'));
  const std::string plain = "remote media segment bytes";
  // AES-CTR applies the same key stream both ways, so encrypting here is what the bridge undoes.
  auto encryptFrom = [&](sdk::CounterBlock counter) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    sdk::AesCtr(key, counter).apply(bytes);
    return std::string(bytes.begin(), bytes.end());
  };
  // The counter for segment 12 keeps the first eight bytes of the IV and holds the number in the
  // last eight, big-endian: seven zero bytes, then 12.
  sdk::CounterBlock twelve = iv;
  for (std::size_t i = 8; i < 16; ++i) twelve[i] = 0;
  twelve[15] = 12;
  server.respond("/seg___12.ts", TestResponse{200, {}, encryptFrom(twelve)});
  server.respond("/plain.ts", TestResponse{200, {}, encryptFrom(iv)});
  server.respond("/empty.ts", TestResponse{200, {}, ""});
  server.respond("/gone.ts", TestResponse{404, {}, "gone"});

  // The query after the name must not hide the segment number.
  auto reply = fetch(id, server.url("/seg___12.ts?token=abc"));
  EXPECT_EQ(base64Decode(reply["data"].get<std::string>()), plain) << reply.dump();
  // A name without a number is decrypted from the IV as it stands.
  reply = fetch(id, server.url("/plain.ts"));
  EXPECT_EQ(base64Decode(reply["data"].get<std::string>()), plain) << reply.dump();
  EXPECT_EQ(fetch(id, server.url("/empty.ts")).dump(), R"({"success":false,"error":"Empty response from CDN"})");
  EXPECT_EQ(fetch(id, server.url("/gone.ts"))["success"], false);
  // The empty answer and the 404 are logged once each; the two good fetches add no error line.
  EXPECT_EQ(linesWith("Bridge [ERR] FETCH_DECRYPTED_SEGMENT: ").size(), 2u);
}

}  // namespace
}  // namespace kv::bridge::test
