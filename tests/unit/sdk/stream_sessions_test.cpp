#include <gtest/gtest.h>

#include <fstream>

#include "core/Errors.h"
#include "sdk/AesCtr.h"
#include "sdk/Hex.h"
#include "sdk/StreamSessions.h"
#include "support/CoreLoop.h"
#include "support/TempDir.h"

using namespace kv::sdk;
using Bytes = std::vector<std::uint8_t>;

namespace {

// NIST SP 800-38A, F.5.1 (CTR-AES128.Encrypt).
constexpr const char* kKey = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* kIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
constexpr const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr const char* kCipher =
    "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
    "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";

class StreamSessionsTest : public ::testing::Test {
 protected:
  void TearDown() override { sessions().clear(); }
  StreamSessions& sessions() { return StreamSessions::instance(); }
  kv::test::VirtualTime time;
};

}  // namespace

TEST(Hex, DecodesEitherCaseAndRejectsBadText) {
  EXPECT_EQ(hexToBytes("00fFaB"), (Bytes{0x00, 0xff, 0xab}));
  EXPECT_TRUE(hexToBytes("").empty());
  EXPECT_THROW(hexToBytes("abc"), kv::Error);
  EXPECT_THROW(hexToBytes("zz"), kv::Error);
}

TEST(AesCtr, CountsAcrossTheWholeBlockAndRefusesBadKeys) {
  EXPECT_EQ(addBlocks(CounterBlock{}, 0x0102), (CounterBlock{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
  CounterBlock low{};
  for (int i = 8; i < 16; ++i) low[i] = 0xff;
  const auto wrapped = addBlocks(low, 1);
  EXPECT_EQ(wrapped[7], 1);
  EXPECT_EQ(wrapped[15], 0);
  EXPECT_THROW(AesCtr(Bytes(20, 1), CounterBlock{}), kv::Error);
}

TEST_F(StreamSessionsTest, SessionIdIsAssetAndMillisecondsAndReopeningReplaces) {
  const auto id = sessions().openSession("song", kKey, kIv);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(kv::Clock::instance().now().time_since_epoch()).count();
  EXPECT_EQ(id, "song_" + std::to_string(ms));
  EXPECT_TRUE(sessions().hasSession(id));
  EXPECT_EQ(sessions().openSession("song", "00000000000000000000000000000000", kIv), id);
  EXPECT_NE(sessions().decryptSegment(id, hexToBytes(kCipher)), hexToBytes(kPlain));
  sessions().disposeSession(id);
  sessions().disposeSession(id);
  EXPECT_FALSE(sessions().hasSession(id));
  EXPECT_THROW(sessions().openSession("x", "abc", kIv), kv::Error);
  EXPECT_THROW(sessions().openSession("x", kKey, "zz"), kv::Error);
}

TEST_F(StreamSessionsTest, DecryptSegmentMatchesTheStandardVectors) {
  const auto id = sessions().openSession("a", kKey, kIv);
  EXPECT_EQ(sessions().decryptSegment(id, hexToBytes(kCipher)), hexToBytes(kPlain));
  try {
    sessions().decryptSegment("missing", Bytes{1});
    FAIL();
  } catch (const kv::StateError& e) {
    EXPECT_STREQ(e.what(), "No active stream session for streamId: missing");
  }
  const auto wrongKey = sessions().openSession("b", "0102030405060708090a0b0c0d0e0f1011121314", kIv);
  EXPECT_THROW(sessions().decryptSegment(wrongKey, Bytes{1}), kv::Error);
}

TEST_F(StreamSessionsTest, SegmentIvTakesTheNumberBeforeTheExtension) {
  const auto id = sessions().openSession("a", kKey, kIv);
  const auto iv = hexToBytes(kIv);
  auto withIndex = [&](std::uint64_t n) {
    CounterBlock b{};
    std::copy(iv.begin(), iv.begin() + 8, b.begin());
    for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return b;
  };
  CounterBlock session{};
  std::copy(iv.begin(), iv.end(), session.begin());
  const std::pair<const char*, CounterBlock> cases[] = {
      {"___5.ts", withIndex(5)},
      {"https://cdn/x/seg___12.ts?token=abc", withIndex(12)},
      {"seg___7.m4s", withIndex(7)},
      {"seg___7.ts/more", session},
      {"seg__7.ts", session},
      {"seg___.ts", session},
      {"seg___99999999999999999999.ts", session},
      {"____3.ts", withIndex(3)},
      {"a___1.x!___2.ts", withIndex(2)},
      {"___1.ts?___2.ts", withIndex(1)},
      {"", session},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sessions().segmentIv(id, name), expected) << name;
  EXPECT_EQ(sessions().segmentIv("missing", "___1.ts"), std::nullopt);
}

TEST(SegmentNumberTest, MegabyteNamesAreScannedWithoutDeepRecursion) {
  const std::size_t mb = 1 << 20;
  EXPECT_EQ(segmentNumber("___" + std::string(mb, '1') + "x"), std::nullopt);
  EXPECT_EQ(segmentNumber("___" + std::string(mb, '0') + "7.ts"), 7u);
  EXPECT_EQ(segmentNumber("___4." + std::string(mb, 'a')), 4u);
  EXPECT_EQ(segmentNumber(std::string(mb, '_')), std::nullopt);
  std::string repeated;
  while (repeated.size() < mb) repeated += "___1.a";
  EXPECT_EQ(segmentNumber(repeated + "!"), std::nullopt);
}

TEST_F(StreamSessionsTest, CipherAtAnyBlockContinuesTheWholeFileStream) {
  // An IV whose low half is about to wrap, so positioned ciphers must carry into the high half.
  const char* iv = "0011223344556677fffffffffffffffe";
  const auto id = sessions().openSession("a", kKey, iv);
  Bytes plain(16 * 8);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  auto whole = *sessions().cipherAt(id, 0);
  Bytes encrypted(plain.size());
  whole.apply(plain, encrypted);
  for (std::uint64_t block = 0; block < 8; ++block) {
    auto positioned = *sessions().cipherAt(id, block * 16);
    Bytes tail(encrypted.begin() + static_cast<std::ptrdiff_t>(block * 16), encrypted.end());
    positioned.apply(tail);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), plain.begin() + static_cast<std::ptrdiff_t>(block * 16))) << block;
  }
  EXPECT_FALSE(sessions().cipherAt("missing", 0));
}

TEST_F(StreamSessionsTest, SniffsTheDecryptedStartOfAudioFiles) {
  kv::test::TempDir dir;
  const auto id = sessions().openSession("a", kKey, kIv);
  auto encryptedFile = [&](const std::string& name, std::string plain) {
    auto bytes = sessions().decryptSegment(id, Bytes(plain.begin(), plain.end()));
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  using namespace std::string_literals;
  const std::pair<std::string, const char*> cases[] = {
      {"\0\0\0\x20"s + "ftypM4A rest", "audio/mp4"},
      {"ID3\x04 and more bytes"s, "audio/mpeg"},
      {"\xff\xfb\x90\x00 frame bytes"s, "audio/mpeg"},
      {"OggS\0 page bytes.."s, "audio/ogg"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
      {"something else entirely"s, "audio/mp4"},
      {"ID3 short!!"s, "audio/mp4"},  // 11 bytes: not sniffed
  };
  int n = 0;
  for (const auto& [plain, type] : cases) {
    const auto path = encryptedFile("f" + std::to_string(n++), plain);
    EXPECT_EQ(sniffAudioType(path, id, plain.size()), type) << plain;
  }
  EXPECT_EQ(sniffAudioType(dir.path() / "f1", "missing", 20), "audio/mp4");
  EXPECT_EQ(sniffAudioType(dir.path() / "absent", id, 20), "audio/mp4");
}
