#include <filesystem>
#include <fstream>

#include "BridgeFixture.h"
#include "bridge/BridgeMessage.h"
#include "sdk/AesCtr.h"
#include "sdk/FileServer.h"
#include "sdk/StreamSessions.h"
#include "storage/Base64.h"
#include "storage/LocalStorageService.h"

namespace kv::bridge::test {
namespace {

const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";
const std::string kIvHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

class StreamActionsTest : public BridgeFixture {
 protected:
  void TearDown() override {
    sdk::StreamSessions::instance().clear();
    sdk::FileServer::instance().port().set(std::nullopt);
    BridgeFixture::TearDown();
  }

  std::string open(const std::string& keyHex = kKeyHex) {
    Json message = {{"action", "INIT_STREAM"},
                    {"payload", {{"assetId", "song"}, {"keyHex", keyHex}, {"ivHex", kIvHex}}}};
    auto reply = callWith(Json::array({message}));
    EXPECT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["keyHex"], keyHex);
    EXPECT_EQ(reply["ivHex"], kIvHex);
    return reply.value("streamId", std::string());
  }

  // The plain text encrypted from `iv` with the test key.
  static std::string encrypt(const std::string& plain, sdk::CounterBlock iv) {
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i < kKeyHex.size(); i += 2) key.push_back(std::stoi(kKeyHex.substr(i, 2), nullptr, 16));
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    sdk::AesCtr(key, iv).apply(bytes);
    return std::string(bytes.begin(), bytes.end());
  }

  static sdk::CounterBlock sessionIv() {
    sdk::CounterBlock iv{};
    for (std::size_t i = 0; i < 16; ++i) iv[i] = static_cast<std::uint8_t>(0xf0 + i);
    return iv;
  }

  static sdk::CounterBlock segmentIv(std::uint8_t index) {
    auto iv = sessionIv();
    for (std::size_t i = 8; i < 16; ++i) iv[i] = 0;
    iv[15] = index;
    return iv;
  }

  Json decrypt(const std::string& streamId, const std::string& encrypted, Json index) {
    Json payload = {{"streamId", streamId}, {"encryptedData", base64Encode(encrypted)}};
    if (!index.is_null()) payload["segmentIndex"] = index;
    return callWith(Json::array({Json{{"action", "DECRYPT_SEGMENT"}, {"payload", payload}}}));
  }

  const std::string plain = "a segment of plain media, longer than one block";
};

TEST_F(StreamActionsTest, DecryptSegmentPicksTheIvFromTheIndex) {
  const auto id = open();
  EXPECT_TRUE(id.starts_with("song_")) << id;
  auto withIndex = decrypt(id, encrypt(plain, segmentIv(5)), 5);
  EXPECT_EQ(base64Decode(withIndex["data"].get<std::string>()), plain);
  for (Json index : {Json(), Json(-1), Json("5"), Json(5.5)}) {
    auto reply = decrypt(id, encrypt(plain, sessionIv()), index);
    EXPECT_EQ(base64Decode(reply["data"].get<std::string>()), plain) << index.dump();
  }
}

TEST_F(StreamActionsTest, MissingMembersSessionsAndBadInputAnswerFailures) {
  auto error = [&](const std::string& message) { return call(message)["error"]; };
  EXPECT_EQ(error(R"({"action":"INIT_STREAM","payload":{"assetId":"a","keyHex":"00"}})"),
            "Missing assetId, keyHex, or ivHex");
  EXPECT_EQ(error(R"({"action":"DISPOSE_STREAM"})"), "Missing streamId");
  EXPECT_EQ(error(R"({"action":"DECRYPT_SEGMENT","payload":{"streamId":"s"}})"), "Missing streamId or encryptedData");
  EXPECT_EQ(error(R"({"action":"DECRYPT_SEGMENT","payload":{"streamId":"s","encryptedData":""}})"),
            "Stream session not found: s");
  EXPECT_EQ(error(R"({"action":"FETCH_DECRYPTED_SEGMENT","payload":{"url":"u"}})"), "Missing streamId or url");
  EXPECT_EQ(error(R"({"action":"FETCH_DECRYPTED_SEGMENT","payload":{"streamId":"s","url":"u"}})"),
            "Stream session not found: s");
  EXPECT_EQ(call(R"({"action":"DISPOSE_STREAM","payload":{"streamId":"unknown"}})").dump(), R"({"success":true})");
  EXPECT_TRUE(linesWith("[ERR]").empty());

  auto odd = call(R"({"action":"INIT_STREAM","payload":{"assetId":"a","keyHex":"abc","ivHex":"00"}})");
  EXPECT_EQ(odd["success"], false);
  EXPECT_EQ(linesWith("Bridge [ERR] INIT_STREAM: ").size(), 1u);

  const auto id = open();
  Json message = {{"action", "DECRYPT_SEGMENT"}, {"payload", {{"streamId", id}, {"encryptedData", "**"}}}};
  EXPECT_EQ(callWith(Json::array({message}))["success"], false);
  EXPECT_EQ(linesWith("Bridge [ERR] DECRYPT_SEGMENT: ").size(), 1u);

  EXPECT_THROW(call(R"({"action":"DISPOSE_STREAM","payload":{"streamId":5}})"), BridgeTypeError);
}

TEST_F(StreamActionsTest, WrongKeyLengthOpensButEveryDecryptionFails) {
  const auto id = open(kKeyHex + "10111213");
  auto reply = decrypt(id, "0123456789abcdef", Json());
  EXPECT_EQ(reply["success"], false);
  EXPECT_FALSE(reply["error"].get<std::string>().empty());
  call(R"({"action":"DISPOSE_STREAM","payload":{"streamId":")" + id + "\"}}");
  EXPECT_FALSE(sdk::StreamSessions::instance().hasSession(id));
}

TEST_F(StreamActionsTest, FetchReadsLocalDownloadedFiles) {
  sdk::FileServer::instance().port().set(4431);
  const auto id = open();
  auto file = LocalStorageService::instance().filePathFor(StorageNamespace::downloadedFiles, "p1/track___3.ts");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << encrypt(plain, segmentIv(3));
  auto fetch = [&](const std::string& url) {
    return callWith(
        Json::array({Json{{"action", "FETCH_DECRYPTED_SEGMENT"}, {"payload", {{"streamId", id}, {"url", url}}}}}));
  };
  auto reply = fetch("https://localhost:4431/downloaded-files/p1/track___3.ts");
  EXPECT_EQ(base64Decode(reply["data"].get<std::string>()), plain) << reply.dump();
  reply = fetch("https://127.0.0.1:4431/downloaded-files/p%31/track___3.ts?x=1");
  EXPECT_EQ(base64Decode(reply["data"].get<std::string>()), plain) << reply.dump();

  const std::string missing = "https://localhost:4431/downloaded-files/p1/none___1.ts";
  EXPECT_EQ(fetch(missing)["error"], "Local file not found: " + missing);
  // An address that would leave the folder is a missing file, not a path error.
  for (const std::string escape : {"https://localhost:4431/downloaded-files/../__global/x.enc",
                                   "https://localhost:4431/downloaded-files/p1/%2e%2e/%2e%2e/__global/x.enc"}) {
    EXPECT_EQ(fetch(escape)["error"], "Local file not found: " + escape);
  }
}

// Only the file server's exact address reads files of this machine; a look-alike is another
// server, fetched like any (here: no HTTP client, so nothing is read).
TEST_F(StreamActionsTest, LookAlikeAddressesNeverReadLocalFiles) {
  sdk::FileServer::instance().port().set(4431);
  const auto id = open();
  const auto secret = LocalStorageService::instance().filePathFor(StorageNamespace::downloadedFiles, "p1/key___1.ts");
  std::filesystem::create_directories(secret.parent_path());
  std::ofstream(secret, std::ios::binary) << encrypt(plain, segmentIv(1));
  auto fetch = [&](const std::string& url) {
    return callWith(
        Json::array({Json{{"action", "FETCH_DECRYPTED_SEGMENT"}, {"payload", {{"streamId", id}, {"url", url}}}}}));
  };
  const std::string custom = "/__custom" + secret.string();
  EXPECT_EQ(base64Decode(fetch("https://localhost:4431" + custom)["data"].get<std::string>()), plain);
  for (const std::string host : {"https://localhost.attacker.invalid", "https://localhost.attacker.invalid:4431",
                                 "https://localhost:4431@attacker.invalid", "https://127.0.0.1:4432",
                                 "http://localhost:4431", "https://127.0.0.1"}) {
    for (const std::string path : {custom, std::string("/downloaded-files/p1/key___1.ts")}) {
      const auto reply = fetch(host + path);
      EXPECT_EQ(reply.dump(), R"({"success":false,"error":"This page has no HTTP client"})") << host << path;
    }
  }
}

}  // namespace
}  // namespace kv::bridge::test
