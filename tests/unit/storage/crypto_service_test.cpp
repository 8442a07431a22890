/*
 * Checks the way from a seed to key material, the strict Base64 codec and the crypto service built
 * on them. The service must be initialised before use; text is then encrypted in 16-byte blocks
 * and Base64-encoded, and decryption undoes these steps in reverse. Each stage of decryption has
 * its own error type, so the failure tests feed input that passes the earlier stages and breaks at
 * a chosen one.
 */
#include <gtest/gtest.h>

#include "core/Settings.h"
#include "logging/LogSink.h"
#include "storage/Base64.h"
#include "storage/CryptoErrors.h"
#include "storage/CryptoService.h"
#include "support/CoreLoop.h"
#include "support/FreshServices.h"

namespace {

using kv::test::runCore;
using Json = nlohmann::ordered_json;

class CryptoServiceTest : public ::testing::Test {
 protected:
  kv::CryptoService& crypto() { return kv::CryptoService::instance(); }
  kv::test::FreshServices<kv::CryptoService> services;
  // Refers to a member of services, so it has to be declared after it.
  kv::MemoryLogSink& sink = services.log;
};

// Runs f and returns the message of an E. Another exception type or no exception gives a different
// text, so one string comparison checks both type and message. The handler for E comes first
// because the std::exception handler would otherwise catch types derived from it.
template <class E, class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong error type: ") + e.what();
  }
  return "no error";
}

TEST(CipherKeyMaterial, KeyAndIvAreHexCharactersOfTheSeedDigest) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  const auto m = kv::CipherKeyMaterial::fromSeed("abc");
  // The key is the first 32 hex digits of the digest, taken as ASCII characters and not as decoded
  // bytes. The IV is the next 16 digits, and the last 16 are left out.
  EXPECT_EQ(std::string(m.key.begin(), m.key.end()), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(std::string(m.iv.begin(), m.iv.end()), "b00361a396177a9c");
  // ivHex() encodes those characters once more: 'b' becomes 62 and '0' becomes 30.
  EXPECT_EQ(m.ivHex(), "62303033363161333936313737613963");
}

TEST(Base64, EncodesAndDecodesStrictly) {
  const std::pair<std::string, std::string> good[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                      {"foo", "Zm9v"}, {"\xff\xfe", "//4="}, {"\xfb\xef", "++8="}};
  for (const auto& [plain, text] : good) {
    EXPECT_EQ(kv::base64Encode(plain), text);
    EXPECT_EQ(kv::base64Decode(text), plain);
  }
  // The cases cover wrong length, missing or misplaced padding, characters outside the alphabet,
  // and "Zh==", whose unused low bits are not zero; "Zg==" is the accepted form for "f".
  for (const char* bad : {"Zg=", "Zm9", "Z===", "Zm9v\n", "Zm=v", "Zh==", "Zm9-", "Zm 9"}) {
    EXPECT_THROW(kv::base64Decode(bad), kv::Base64Error) << bad;
  }
}

TEST_F(CryptoServiceTest, EveryOperationBeforeInitFailsWithTheStateText) {
  const std::string text = "CryptoService not initialized. Call await CryptoService.instance.init() first.";
  EXPECT_EQ(errorOf<kv::StateError>([&] { runCore(crypto().encryptString("x")); }), text);
  EXPECT_EQ(errorOf<kv::StateError>([&] { runCore(crypto().decryptString("x")); }), text);
  EXPECT_EQ(errorOf<kv::StateError>([&] { runCore(crypto().encryptJson(Json::object())); }), text);
  EXPECT_EQ(errorOf<kv::StateError>([&] { runCore(crypto().decryptJson("x")); }), text);
}

TEST_F(CryptoServiceTest, InitLogsEveryCallButDerivesOnce) {
  runCore(crypto().init());
  const auto first = runCore(crypto().encryptString("same"));
  auto settings = kv::Settings::current();
  auto changed = settings;
  // A changed seed would give another key and so another ciphertext. Getting the same ciphertext
  // after the second init() shows that the first key was kept.
  changed.cipherSeed = "another seed";
  kv::Settings::setCurrent(changed);
  runCore(crypto().init());
  // Settings are process-wide, so the former ones are put back for later tests.
  kv::Settings::setCurrent(settings);
  EXPECT_EQ(runCore(crypto().encryptString("same")), first);
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" Crypto [INF] Initializing..."), std::string::npos);
  EXPECT_NE(lines[1].find(" Crypto [OK ] Initialized"), std::string::npos);
  EXPECT_NE(lines[2].find(" Crypto [INF] Initializing..."), std::string::npos);
}

TEST_F(CryptoServiceTest, CiphertextFormAndRoundTrips) {
  runCore(crypto().init());
  const auto empty = runCore(crypto().encryptString(""));
  // Empty text still yields one block of padding: 16 bytes, which Base64 turns into 24 characters.
  EXPECT_EQ(empty.size(), 24u);
  EXPECT_EQ(kv::base64Decode(empty).size(), 16u);
  // A plain length that is a multiple of 16 gains a whole block.
  EXPECT_EQ(kv::base64Decode(runCore(crypto().encryptString(std::string(16, 'a')))).size(), 32u);
  // Key and IV are fixed after init(), so equal text gives equal ciphertext.
  EXPECT_EQ(runCore(crypto().encryptString("héllo ✓")), runCore(crypto().encryptString("héllo ✓")));
  EXPECT_EQ(runCore(crypto().decryptString(runCore(crypto().encryptString("héllo ✓")))), "héllo ✓");

  const Json value = Json::parse(R"({"b":1,"a":[true,null,"x"],"n":{"z":2.5}})");
  const auto cipher = runCore(crypto().encryptJson(value));
  EXPECT_EQ(runCore(crypto().decryptJson(cipher)), value);
  // The members stay in the order b, a, n because Json is the ordered variant; a sorting one would
  // put a first.
  EXPECT_EQ(runCore(crypto().decryptString(cipher)), R"({"b":1,"a":[true,null,"x"],"n":{"z":2.5}})");
  for (const auto& scalar : {Json("text"), Json(3), Json(false), Json(nullptr), Json::array({1, 2})}) {
    EXPECT_EQ(runCore(crypto().decryptJson(runCore(crypto().encryptJson(scalar)))), scalar);
  }
}

TEST_F(CryptoServiceTest, DecryptFailuresCarryTheirErrors) {
  runCore(crypto().init());
  const auto& cipher = crypto().cipher();
  const std::string blockText = "Input data length must be a multiple of cipher's block size";
  EXPECT_EQ(
      errorOf<kv::ArgumentError>([&] { runCore(crypto().decryptString(kv::base64Encode(std::string(15, 'x')))); }),
      blockText);
  EXPECT_EQ(
      errorOf<kv::ArgumentError>([&] { runCore(crypto().decryptString(kv::base64Encode(std::string(17, 'x')))); }),
      blockText);
  // rfind with position 0 tests for a prefix, so the rest of the message is free to vary.
  EXPECT_EQ(
      errorOf<kv::Base64Error>([&] { runCore(crypto().decryptString("not base64!")); }).rfind("Invalid Base64", 0), 0u);
  // Sixteen bytes that are not our ciphertext: the padding check almost surely fails.
  std::string damaged = cipher.encryptBytes("some log text that spans blocks");
  // The 31 characters take one byte of padding, making 32 bytes. Changing the last byte garbles
  // the final block, which holds that padding.
  damaged.back() ^= 0x55;
  EXPECT_THROW(runCore(crypto().decryptString(kv::base64Encode(damaged))), kv::PaddingError);
  // Empty input decodes to zero bytes. Zero is a multiple of 16, so the length check passes and
  // the missing padding is what fails.
  EXPECT_THROW(runCore(crypto().decryptString("")), kv::PaddingError);
  // c3 announces a two-byte character, but 28 is no continuation byte.
  EXPECT_THROW(runCore(crypto().decryptString(cipher.encrypt("\xc3\x28"))), kv::Utf8Error);
  // These bytes would encode the surrogate U+D800, which UTF-8 does not allow.
  EXPECT_THROW(runCore(crypto().decryptString(cipher.encrypt("\xed\xa0\x80"))), kv::Utf8Error);
  EXPECT_THROW(runCore(crypto().decryptJson(cipher.encrypt("{not json"))), nlohmann::json::parse_error);
}

}  // namespace
