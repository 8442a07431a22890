#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The key and IV of the local-data cipher, both derived from the cipher seed.
struct CipherKeyMaterial {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 16> iv{};

  // SHA-256 of the seed as 64 lowercase hex characters: the key is the ASCII codes of characters
  // 0..31, the IV those of characters 32..47.
  static CipherKeyMaterial fromSeed(std::string_view seed);

  // Hex forms for the openssl command line (-K/-iv).
  std::string keyHex() const;
  std::string ivHex() const;
};

// AES-256-CBC with PKCS#7 padding under one fixed key and IV; the text form of a ciphertext is
// standard Base64. Immutable, so any thread may use it; each call sets up its own cipher context.
class AesCbcCipher {
 public:
  explicit AesCbcCipher(const CipherKeyMaterial& material) : material_(material) {}

  // Plain bytes in, Base64 text out.
  std::string encrypt(std::string_view plain) const;
  // Base64 text in, plain bytes out. Throws Base64Error, ArgumentError (length not a multiple of
  // the block size), PaddingError.
  std::string decrypt(std::string_view base64) const;
  // decrypt, then requires well-formed UTF-8 (Utf8Error).
  std::string decryptText(std::string_view base64) const;

  // Raw forms without Base64, for tools and benchmarks.
  std::string encryptBytes(std::string_view plain) const;
  std::string decryptBytes(std::string_view cipher) const;

 private:
  CipherKeyMaterial material_;
};

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace kv
