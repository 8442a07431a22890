/*
 * Holds keys and IVs by stream id and turns them into AES-CTR ciphers for whole segments, for
 * positions inside a file and for type detection. A session must be opened first; lookups then go
 * through one shared map until the session is disposed of or the map is cleared. The starting
 * counter is the session IV, with its lower half replaced by a segment's number or the whole
 * advanced by a block offset. Keys are overwritten before their entry is replaced or removed.
 */
#include "sdk/StreamSessions.h"

#include <openssl/crypto.h>

#include <chrono>
#include <fstream>

#include "core/Clock.h"
#include "core/Errors.h"
#include "sdk/ByteRanges.h"
#include "sdk/Hex.h"
#include "sdk/MimeTypes.h"

namespace kv::sdk {

namespace {

// openSession accepts an IV of another length; the error surfaces here, when the IV is first used.
CounterBlock toBlock(const std::vector<std::uint8_t>& iv) {
  if (iv.size() != 16) throw Error("Invalid AES-CTR IV length: " + std::to_string(iv.size()) + " bytes (expected 16)");
  CounterBlock b{};
  std::copy(iv.begin(), iv.end(), b.begin());
  return b;
}

// OPENSSL_cleanse is used because a plain memset just before the memory is freed may be optimised
// away.
void wipe(std::vector<std::uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

}  // namespace

StreamSessions& StreamSessions::instance() {
  static StreamSessions sessions;
  return sessions;
}

StreamSessions::~StreamSessions() {
  clear();
}

// Both texts are decoded before the map is touched, so bad hex leaves existing sessions as they
// were. Two openings of asset "a" within one millisecond share an id such as "a_1700000000000",
// and the later one wins.
std::string StreamSessions::openSession(const std::string& assetId, std::string_view keyHex, std::string_view ivHex) {
  Session s{hexToBytes(keyHex), hexToBytes(ivHex)};
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count();
  std::string id = assetId + "_" + std::to_string(ms);
  if (auto it = sessions_.find(id); it != sessions_.end()) {
    // The move assignment below releases the old key buffer without clearing it, so it is wiped
    // first.
    wipe(it->second.key);
    it->second = std::move(s);
  } else {
    sessions_.emplace(id, std::move(s));
  }
  return id;
}

bool StreamSessions::hasSession(const std::string& streamId) const {
  return sessions_.count(streamId) > 0;
}

void StreamSessions::disposeSession(const std::string& streamId) {
  if (auto it = sessions_.find(streamId); it != sessions_.end()) {
    wipe(it->second.key);
    sessions_.erase(it);
  }
}

void StreamSessions::clear() {
  for (auto& [id, s] : sessions_) wipe(s.key);
  sessions_.clear();
}

// The pointer refers into the map: it survives insertions of other sessions but not the removal of
// its own.
const StreamSessions::Session* StreamSessions::find(const std::string& streamId) const {
  auto it = sessions_.find(streamId);
  return it == sessions_.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> segmentNumber(std::string_view name) {
  // The first "___" followed by digits, ".", word characters and then "?" or the end decides; a
  // plain scan, since page URLs can be arbitrarily long.
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isWord = [&](char c) {
    return isDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // Restarting one character further on lets overlapping underscores match: in "a____7.ts" the
  // first "___" is followed by "_", the second by 7.
  for (auto at = name.find("___"); at != std::string_view::npos; at = name.find("___", at + 1)) {
    std::size_t i = at + 3;
    const std::size_t digits = i;
    while (i < name.size() && isDigit(name[i])) ++i;
    if (i == digits || i >= name.size() || name[i] != '.') continue;
    const std::size_t digitsEnd = i++;
    const std::size_t word = i;
    while (i < name.size() && isWord(name[i])) ++i;
    // The extension must run to "?" or the end, so "x___3.ts?v=1" gives 3 while "x___3.ts/y" is
    // passed over.
    if (i == word || (i < name.size() && name[i] != '?')) continue;
    return parseDecimal(name.substr(digits, digitsEnd - digits));
  }
  return std::nullopt;
}

std::optional<CounterBlock> StreamSessions::segmentIv(const std::string& streamId, std::string_view segmentName) const {
  const Session* s = find(streamId);
  if (!s) return std::nullopt;
  CounterBlock iv = toBlock(s->iv);
  if (const auto n = segmentNumber(segmentName)) {
    // Writes n into bytes 8 to 15, lowest byte last: for n = 258 (0x0102) byte 15 becomes 2, byte
    // 14 becomes 1 and bytes 8 to 13 become 0.
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>((*n >> (8 * i)) & 0xff);
  }
  return iv;
}

std::vector<std::uint8_t> StreamSessions::decryptSegment(const std::string& streamId,
                                                         std::span<const std::uint8_t> bytes,
                                                         const std::optional<std::string>& segmentName) const {
  const Session* s = find(streamId);
  if (!s) throw StateError("No active stream session for streamId: " + streamId);
  // The session was found above, so segmentIv cannot come back empty here.
  const CounterBlock iv = segmentName ? *segmentIv(streamId, *segmentName) : toBlock(s->iv);
  AesCtr cipher(s->key, iv);
  std::vector<std::uint8_t> out(bytes.size());
  cipher.apply(bytes, out);
  return out;
}

std::optional<AesCtr> StreamSessions::cipherAt(const std::string& streamId, std::uint64_t offset) const {
  const Session* s = find(streamId);
  if (!s) return std::nullopt;
  // An AES block has 16 bytes, so offset 4096 advances the counter by 256. The remainder is
  // dropped: offset 40 would start at byte 32, hence the need for a multiple of 16.
  return AesCtr(s->key, addBlocks(toBlock(s->iv), offset / 16));
}

std::string sniffAudioType(const std::filesystem::path& file, const std::string& streamId, std::uint64_t size) {
  // Formats are named by their usual extension; anything unrecognised is taken for MP4 audio.
  const std::string kDefault(mimeTypeFor(".m4a"));
  // At least 12 bytes are therefore present below, which covers the furthest comparison, "ftyp" in
  // bytes 4 to 7.
  if (size <= 11) return kDefault;
  try {
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(size, 16));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) return kDefault;
    auto cipher = StreamSessions::instance().cipherAt(streamId, 0);
    if (!cipher) return kDefault;
    cipher->apply(head);
    auto is = [&](std::size_t at, std::string_view text) {
      return std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                        [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (is(4, "ftyp")) return kDefault;
    if (is(0, "ID3")) return std::string(mimeTypeFor(".mp3"));
    // An MP3 frame starts with eleven set bits: 0xFF, then a byte of 0xE0 or more. FF FB passes,
    // FF D8 does not.
    if (head[0] == 0xFF && head[1] >= 0xE0) return std::string(mimeTypeFor(".mp3"));
    if (is(0, "OggS")) return std::string(mimeTypeFor(".ogg"));
    if (is(0, "RIFF")) return std::string(mimeTypeFor(".wav"));
  } catch (const std::exception&) {
  }
  return kDefault;
}

}  // namespace kv::sdk
