/*
 * Checks that /decrypt-audio turns files encrypted with AES in counter mode back into the plain
 * media, from whatever byte the client starts. Each test encrypts a file with the openssl command,
 * so the server is measured against an independent implementation. It then opens a session holding
 * key and IV and asks for the file by session id and path. The sessions live in a process-wide
 * registry that the fixture clears after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "FileServerFixture.h"
#include "core/Runtime.h"
#include "sdk/AccessSecret.h"
#include "sdk/HttpExchange.h"
#include "sdk/StreamSessions.h"
#include "support/CoreLoop.h"

using kv::test::FetchOptions;

namespace {

// 32 hex digits make the 16 bytes that aes-128-ctr needs. The same strings go to openssl and to
// openSession, so both sides share one key stream.
constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";
// The counter starts with ff as its last byte, so the second block already has to carry into the
// byte before: feff becomes ff00.
constexpr const char* kIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

class DecryptAudioTest : public kv::test::FileServerFixture {
 protected:
  // Encrypts `plain` with the openssl command line into downloaded-files/<name>.
  void storeEncrypted(const std::string& name, const std::string& plain) {
    // The plain copy lies outside downloaded-files, so the route under test cannot serve it by
    // mistake. The paths in the command are quoted because a name may contain a space.
    const auto in = writeFile("plain-" + name, plain);
    const auto out = root() / "downloaded-files" / name;
    std::filesystem::create_directories(out.parent_path());
    const auto cmd = std::string("openssl enc -aes-128-ctr -nosalt -K ") + kKey + " -iv " + kIv + " -in '" +
                     in.string() + "' -out '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string audio(const std::string& sid, const std::string& p) { return "/decrypt-audio?sid=" + sid + "&p=" + p; }
  // 204805 bytes leave 5 over after the last full 16-byte block, so the end of the file is a
  // partial block.
  std::string plain = media(200 * 1024 + 5);

  static std::string media(std::size_t n) {
    std::string s = "ID3\x04";
    s.resize(n);
    // The product alone repeats every 256 bytes. The shifted term changes every 512, so data
    // decrypted at a wrong offset does not look right by accident. For i = 4 the value is 524,
    // whose low byte is 12.
    for (std::size_t i = 4; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return s;
  }
};

}  // namespace

TEST_F(DecryptAudioTest, BytesFromAnyStartEqualThePlainMedia) {
  storeEncrypted("p1/track one.mp3", plain);
  const auto sid = kv::sdk::StreamSessions::instance().openSession("track", kKey, kIv);
  // The path is percent-encoded as one parameter; the server has to decode %2F to the slash of the
  // subfolder and %20 to the space.
  const auto path = audio(sid, "p1%2Ftrack%20one.mp3");

  const auto whole = get(path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-type"), "audio/mpeg");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("content-length"), std::to_string(plain.size()));
  EXPECT_EQ(whole.header("access-control-allow-origin"), "*");
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole media.
  EXPECT_TRUE(whole.body == plain);

  const std::size_t size = plain.size();
  // The starts lie inside the first block (1, 15), on a block boundary (16), and within the second
  // block (20 is block 1, offset 4). They also fall just before 64 KiB, just past 128 KiB, and on
  // the very last byte. Decryption has to begin at the block that holds the start and drop the
  // bytes before it.
  for (std::size_t start : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{20}, std::size_t{65535},
                            std::size_t{131073}, size - 1}) {
    const auto r = get(path, "bytes=" + std::to_string(start) + "-");
    EXPECT_EQ(r.status, 206) << start;
    EXPECT_EQ(r.header("content-range"),
              "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    EXPECT_TRUE(r.body == plain.substr(start)) << start;
  }
  const auto middle = get(path, "bytes=20-99");
  EXPECT_TRUE(middle.body == plain.substr(20, 80));
}

TEST_F(DecryptAudioTest, RangesAcrossChunksKeepTheCounterRunning) {
  constexpr std::size_t kChunk = kv::sdk::ResponseWriter::kChunk;
  // Two full chunks and 1000 bytes more, so a whole answer needs a third, short chunk.
  const auto expected = media(2 * kChunk + 1000);
  storeEncrypted("chunks.mp3", expected);
  const auto sid = kv::sdk::StreamSessions::instance().openSession("c", kKey, kIv);
  const auto path = audio(sid, "chunks.mp3");
  const std::pair<std::size_t, std::size_t> ranges[] = {
      {7, kChunk + 9},                    // the skipped bytes shift every chunk after the first
      {kChunk - 3, kChunk + 2},           // an unaligned start just before a chunk's end
      {kChunk + 5, expected.size() - 1},  // from inside the second chunk to the end
      {2 * kChunk, 2 * kChunk + 999},     // the last, short chunk alone
  };
  for (const auto& [first, last] : ranges) {
    const auto r = get(path, "bytes=" + std::to_string(first) + "-" + std::to_string(last));
    EXPECT_EQ(r.status, 206) << first;
    // Both ends of a range are inclusive, hence the + 1: 2 * kChunk to 2 * kChunk + 999 is 1000
    // bytes.
    EXPECT_TRUE(r.body == expected.substr(first, last - first + 1)) << first << "-" << last;
  }
  EXPECT_TRUE(get(path).body == expected);
}

TEST_F(DecryptAudioTest, RangeRulesDifferFromTheFileRoutes) {
  storeEncrypted("a.bin", plain);
  const auto sid = kv::sdk::StreamSessions::instance().openSession("a", kKey, kIv);
  const auto path = audio(sid, "a.bin");
  // Several ranges give the whole file here, where the file routes answer 416. A start that is no
  // number gives 416 here and 500 there.
  const auto several = get(path, "bytes=0-1,5-6");
  EXPECT_EQ(several.status, 200);
  EXPECT_EQ(several.body.size(), plain.size());
  for (const char* bad : {"bytes=x-5", "bytes=0-999999999"}) {
    const auto r = get(path, bad);
    EXPECT_EQ(r.status, 416) << bad;
    EXPECT_EQ(r.header("content-range"), "bytes */" + std::to_string(plain.size()));
    EXPECT_TRUE(r.body.empty());
  }
  FetchOptions head;
  head.method = "HEAD";
  head.headers = {"Range: bytes=100-"};
  const auto h = fetch(path, head);
  EXPECT_EQ(h.status, 206);
  // The range runs to the end, so 204805 - 100 = 204705 bytes are announced though none is sent.
  EXPECT_EQ(h.header("content-length"), std::to_string(plain.size() - 100));
  EXPECT_TRUE(h.body.empty());
}

TEST_F(DecryptAudioTest, MissingParametersSessionsAndFilesHaveTheirOwnAnswers) {
  storeEncrypted("short.m4a", "ID3 short!!");
  const auto sid = kv::sdk::StreamSessions::instance().openSession("a", kKey, kIv);
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  // An empty sid counts as missing, and an unknown one is refused even though the file exists. A
  // path that climbs out of the folder gets the same 404 as an absent file, so the answer does not
  // tell them apart.
  const Case cases[] = {
      {"/decrypt-audio", 400, "Missing sid or p"},
      {"/decrypt-audio?sid=" + sid, 400, "Missing sid or p"},
      {"/decrypt-audio?sid=&p=short.m4a", 400, "Missing sid or p"},
      {"/decrypt-audio?sid=nobody&p=short.m4a", 403, "No decryption session"},
      {audio(sid, "absent.m4a"), 404, "Encrypted file not found"},
      {audio(sid, "..%2F..%2Fsecret"), 404, "Encrypted file not found"},
  };
  for (const auto& c : cases) {
    const auto r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.header("access-control-allow-origin"), "*") << c.path;
  }
  // Eleven bytes are less than one cipher block. The content begins with ID3 like the mp3 files,
  // yet the type is audio/mp4, so it follows the extension and not the bytes.
  const auto small = get(audio(sid, "short.m4a"));
  EXPECT_EQ(small.header("content-type"), "audio/mp4");
  EXPECT_EQ(small.body, "ID3 short!!");
}

TEST_F(DecryptAudioTest, AStartedResponseOutlivesItsSession) {
  // Large enough that much of the answer is still to be sent when the client sees its first bytes.
  const auto expected = media(8 * 1024 * 1024);
  storeEncrypted("long.mp3", expected);
  const auto sid = kv::sdk::StreamSessions::instance().openSession("a", kKey, kIv);
  std::atomic<bool> started{false};
  FetchOptions o;
  // fetch would not return before the whole answer is in, so this test drives the loop itself and
  // has to set the pin and the cookie by hand.
  o.pinnedKey = "sha256//" + *server->spkiPin();
  o.headers.push_back("Cookie: " + kv::sdk::access::cookiePair());
  o.bodyStarted = &started;
  const auto url = *server->baseUrl() + audio(sid, "long.mp3");

  auto& loop = kv::Runtime::instance().loop();
  std::optional<std::string> body;
  boost::asio::co_spawn(loop, kv::Runtime::instance().onWorker([url, o] { return kv::test::curlFetch(url, o).body; }),
                        [&](std::exception_ptr e, std::string b) {
                          if (e) std::rethrow_exception(e);
                          body = std::move(b);
                        });
  loop.restart();
  // Serve until the first bytes reached the client, then dispose of the session mid-stream.
  while (!started && loop.run_one() > 0) {
  }
  kv::sdk::StreamSessions::instance().disposeSession(sid);
  while (!body && loop.run_one() > 0) {
  }
  ASSERT_TRUE(body);
  EXPECT_TRUE(*body == expected);
  // The session is really gone: a new request is refused although the earlier one was served to
  // its end.
  EXPECT_EQ(get(audio(sid, "long.mp3")).status, 403);
}

TEST_F(DecryptAudioTest, AWrongKeyLengthIsAServerError) {
  storeEncrypted("a.bin", plain);
  // 40 hex digits are 20 bytes, and AES-128 takes 16. openSession accepts the key, so the mistake
  // shows up when a file is requested, as a 500 and one log line.
  const auto sid =
      kv::sdk::StreamSessions::instance().openSession("a", "0102030405060708090a0b0c0d0e0f1011121314", kIv);
  const auto r = get(audio(sid, "a.bin"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal Server Error");
  EXPECT_EQ(logged("Error handling /decrypt-audio (").size(), 1u);
}
