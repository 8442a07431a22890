#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/AesCtr.h"

namespace kv::sdk {

// The process's registry of encrypted-media sessions: a page hands over an asset's AES key and IV
// and gets a stream id; the keys stay in memory only, until the page disposes of the session.
class StreamSessions {
 public:
  static StreamSessions& instance();

  // Decodes both hex texts (throws kv::Error when one does not decode) and stores the session
  // under assetId + "_" + the current time in milliseconds, replacing one with that id.
  std::string openSession(const std::string& assetId, std::string_view keyHex, std::string_view ivHex);
  bool hasSession(const std::string& streamId) const;
  void disposeSession(const std::string& streamId);

  // AES-CTR over all of `bytes` from the IV `segmentIv(name)` (the session IV without a name).
  // Throws StateError for an unknown session, kv::Error for a key of the wrong length.
  std::vector<std::uint8_t> decryptSegment(const std::string& streamId, std::span<const std::uint8_t> bytes,
                                           const std::optional<std::string>& segmentName = std::nullopt) const;

  // The IV of a segment: for a name with "___<n>.<ext>" before a "?" or its end, the first 8 bytes
  // of the session IV followed by n (big-endian); else the session IV. Nothing for an unknown
  // session.
  std::optional<CounterBlock> segmentIv(const std::string& streamId, std::string_view segmentName) const;

  // A cipher positioned at `offset` (a multiple of 16) of a file encrypted from the session IV;
  // nothing for an unknown session. Throws kv::Error for a key or IV of the wrong length.
  std::optional<AesCtr> cipherAt(const std::string& streamId, std::uint64_t offset) const;

  // Drops every session (tests).
  void clear();

  ~StreamSessions();

 private:
  struct Session {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> iv;
  };
  const Session* find(const std::string& streamId) const;
  std::map<std::string, Session> sessions_;
};

// The audio type of an encrypted file, from its decrypted first bytes: "audio/mp4" unless they
// show MP3 (ID3 or a frame sync), Ogg or WAV. Any failure gives "audio/mp4".
std::string sniffAudioType(const std::filesystem::path& file, const std::string& streamId, std::uint64_t size);

// The segment number of a name or URL per the "___<n>.<ext>" rule, if any.
std::optional<std::uint64_t> segmentNumber(std::string_view segmentName);

}  // namespace kv::sdk
