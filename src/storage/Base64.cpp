/*
 * Converts between bytes and Base64 text, with OpenSSL for encoding and a lookup table for
 * decoding. base64DecodeSlices does the checking and the bit work, and base64Decode collects its
 * slices into one string. Because slices are handed out as they are decoded, an error in a later
 * group can follow output already delivered.
 */
#include "storage/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "storage/CryptoErrors.h"

namespace kv {

namespace {

constexpr std::uint8_t kInvalid = 0xff;

// Valid characters map to 0..63, so the top two bits of an entry are set just for kInvalid. ORing
// several entries together thus tests a whole group at once, and "=" counts as invalid too.
constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // Groups round up: 4 bytes give 8 characters, and empty input gives none.
  const std::size_t length = 4 * ((bytes.size() + 2) / 3);
  // EVP_EncodeBlock writes a terminating NUL after the text.
  std::string out(length + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  out.resize(length);
  return out;
}

void base64DecodeSlices(std::string_view text, const std::function<void(const unsigned char*, std::size_t)>& take) {
  if (text.size() % 4 != 0) throw Base64Error("Invalid Base64 text: length is not a multiple of 4");
  if (text.empty()) return;
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  constexpr std::size_t kSliceQuads = 16 * 1024;
  unsigned char slice[kSliceQuads * 3];
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  // A padded last group is left out here and handled after the loop; "=" anywhere else then hits
  // an invalid table entry.
  std::size_t full = text.size() / 4 - (pad ? 1 : 0);
  while (full > 0) {
    const std::size_t quads = std::min(full, kSliceQuads);
    unsigned char* dst = slice;
    for (std::size_t q = 0; q < quads; ++q, src += 4, dst += 3) {
      const std::uint8_t a = kDecode[src[0]], b = kDecode[src[1]], c = kDecode[src[2]], d = kDecode[src[3]];
      if (((a | b | c | d) & 0xc0) != 0) throw Base64Error("Invalid Base64 text: invalid character");
      const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
      dst[0] = static_cast<unsigned char>(v >> 16);
      dst[1] = static_cast<unsigned char>(v >> 8);
      dst[2] = static_cast<unsigned char>(v);
    }
    // The buffer is reused for the next slice, so take must use or copy the bytes before it
    // returns.
    take(slice, quads * 3);
    full -= quads;
  }
  if (pad) {
    const std::uint8_t a = kDecode[src[0]], b = kDecode[src[1]];
    const std::uint8_t c = pad == 2 ? 0 : kDecode[src[2]];
    if (((a | b | c) & 0xc0) != 0) throw Base64Error("Invalid Base64 text: invalid character");
    // The unused low bits of the last character must be zero.
    if ((pad == 2 && (b & 0x0f)) || (pad == 1 && (c & 0x03))) {
      throw Base64Error("Invalid Base64 text: non-canonical padding");
    }
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
    // "QUI=" gives 16, 20 and 8, so v is 0x414200 and the two bytes are "AB"; with two "=" one
    // byte is passed on.
    const unsigned char tail[2] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8)};
    take(tail, 3 - pad);
  }
}

std::size_t base64DecodedSize(std::string_view text) {
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  return text.size() / 4 * 3 - pad;
}

std::string base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  base64DecodeSlices(text,
                     [&](const unsigned char* p, std::size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
  return out;
}

}  // namespace kv
