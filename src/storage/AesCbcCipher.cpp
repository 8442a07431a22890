/*
 * Encrypts and decrypts byte strings with AES-256 in CBC mode through OpenSSL's EVP interface, and
 * checks decrypted text for well-formed UTF-8. fromSeed turns a seed into the key and IV that the
 * cipher object holds, and each operation opens a fresh context with them, so calls share no
 * changing state and equal input gives equal output. encrypt and decrypt stream through Base64 in
 * slices, while encryptBytes and decryptBytes work on raw bytes in one pass. decryptText runs
 * isValidUtf8 on the result of decrypt. Failures leave as exceptions, and the context is freed on
 * the way out.
 */
#include "storage/AesCbcCipher.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "storage/Base64.h"
#include "storage/CryptoErrors.h"

namespace kv {

namespace {

constexpr std::size_t kBlock = 16;

std::string toHex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0x0f];
  }
  return out;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CtxPtr newContext() {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("Cannot create a cipher context");
  return ctx;
}

}  // namespace

CipherKeyMaterial CipherKeyMaterial::fromSeed(std::string_view seed) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
  const std::string hex = toHex(digest, sizeof digest);
  CipherKeyMaterial m;
  // The key bytes are the character codes of the hex text, not the digest bytes: a digest starting
  // with 0x0a gives "0a", so key[0] is 0x30 and key[1] is 0x61. Stored data can be read back only
  // while this form stays the same.
  for (std::size_t i = 0; i < 32; ++i) m.key[i] = static_cast<std::uint8_t>(hex[i]);
  for (std::size_t i = 0; i < 16; ++i) m.iv[i] = static_cast<std::uint8_t>(hex[32 + i]);
  return m;
}

std::string CipherKeyMaterial::keyHex() const {
  return toHex(key.data(), key.size());
}

std::string CipherKeyMaterial::ivHex() const {
  return toHex(iv.data(), iv.size());
}

std::string AesCbcCipher::encryptBytes(std::string_view plain) const {
  auto ctx = newContext();
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, material_.key.data(), material_.iv.data()) != 1) {
    throw Error("Cannot set up the cipher");
  }
  // Padding adds 1 to 16 bytes, so a whole number of blocks still grows by one: 16 bytes in give
  // 32 out, and empty input gives 16.
  std::string out((plain.size() / kBlock + 1) * kBlock, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n1 = 0;
  int n2 = 0;
  if (EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
    throw Error("Encryption failed");
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

std::string AesCbcCipher::decryptBytes(std::string_view cipher) const {
  if (cipher.size() % kBlock != 0) throw ArgumentError("Input data length must be a multiple of cipher's block size");
  auto ctx = newContext();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, material_.key.data(), material_.iv.data()) != 1) {
    throw Error("Cannot set up the cipher");
  }
  std::string out(cipher.size() + kBlock, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n1 = 0;
  int n2 = 0;
  if (EVP_DecryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(cipher.data()),
                        static_cast<int>(cipher.size())) != 1) {
    throw Error("Decryption failed");
  }
  // The final call checks and strips the padding held back in the last block. Empty input passes
  // the length test above but has no such block, so it ends here as PaddingError.
  if (EVP_DecryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) throw PaddingError("Invalid or corrupted pad block");
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

// Encrypts and encodes in slices straight into the Base64 text, so a large input needs no second
// buffer of its size (half a megabyte of log text stays one allocation of the result).
std::string AesCbcCipher::encrypt(std::string_view plain) const {
  constexpr std::size_t kSlice = 3 * 16 * 1024;  // whole cipher blocks and whole Base64 groups
  auto ctx = newContext();
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, material_.key.data(), material_.iv.data()) != 1) {
    throw Error("Cannot set up the cipher");
  }
  const std::size_t cipherLength = (plain.size() / kBlock + 1) * kBlock;
  // The extra byte takes the NUL that EVP_EncodeBlock writes after its text. The NUL of one slice
  // is overwritten by the next slice, and the last one is cut off by the resize.
  std::string out(4 * ((cipherLength + 2) / 3) + 1, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  unsigned char slice[kSlice + kBlock];
  const auto* src = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t left = plain.size();
  while (left >= kSlice) {
    int n = 0;
    // A slice of 49152 bytes must come out whole: it is divisible by 3, so its 65536 Base64
    // characters carry no "=" in the middle of the text.
    if (EVP_EncryptUpdate(ctx.get(), slice, &n, src, static_cast<int>(kSlice)) != 1 || n != static_cast<int>(kSlice)) {
      throw Error("Encryption failed");
    }
    dst += EVP_EncodeBlock(dst, slice, n);
    src += kSlice;
    left -= kSlice;
  }
  int n1 = 0;
  int n2 = 0;
  // Fewer than kSlice bytes remain, possibly none, and padding fills them up to at most kSlice.
  // With exactly 49152 plain bytes the loop runs once and this step encodes a lone padding block
  // as 24 characters.
  if (EVP_EncryptUpdate(ctx.get(), slice, &n1, src, static_cast<int>(left)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), slice + n1, &n2) != 1) {
    throw Error("Encryption failed");
  }
  dst += EVP_EncodeBlock(dst, slice, n1 + n2);
  out.resize(static_cast<std::size_t>(dst - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::string AesCbcCipher::decrypt(std::string_view base64) const {
  if (base64.size() % 4 != 0) return decryptBytes(base64Decode(base64));  // reports the Base64 error
  const std::size_t cipherLength = base64DecodedSize(base64);
  if (cipherLength % kBlock != 0) {
    base64Decode(base64);  // a Base64 error comes first
    throw ArgumentError("Input data length must be a multiple of cipher's block size");
  }
  auto ctx = newContext();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, material_.key.data(), material_.iv.data()) != 1) {
    throw Error("Cannot set up the cipher");
  }
  std::string out(cipherLength + kBlock, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  base64DecodeSlices(base64, [&](const unsigned char* p, std::size_t n) {
    int written = 0;
    // The context keeps an incomplete block between calls, so slices need not end on a block
    // boundary, and dst moves by the bytes written rather than by n.
    if (EVP_DecryptUpdate(ctx.get(), dst, &written, p, static_cast<int>(n)) != 1) throw Error("Decryption failed");
    dst += written;
  });
  int last = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), dst, &last) != 1) throw PaddingError("Invalid or corrupted pad block");
  dst += last;
  out.resize(static_cast<std::size_t>(dst - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

std::string AesCbcCipher::decryptText(std::string_view base64) const {
  std::string plain = decrypt(base64);
  if (!isValidUtf8(plain)) throw Utf8Error("Malformed UTF-8 data");
  return plain;
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Fast path over ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length and catches overlong forms: C0 AF decodes to 0x2f, below
    // 0x80. ED A0 80 gives the surrogate 0xd800 and F4 90 80 80 gives 0x110000, so both fail too.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    p += len;
  }
  return true;
}

}  // namespace kv
