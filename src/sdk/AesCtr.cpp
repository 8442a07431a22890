/*
 * Runs AES-CTR through OpenSSL's EVP interface, with the key length choosing the cipher. Each
 * apply() continues the key stream where the last one stopped, so calls must follow the order of
 * the data; an AesCtr built on addBlocks(counter, n) starts 16 * n bytes further in.
 */
#include "sdk/AesCtr.h"

#include <openssl/evp.h>

#include <climits>
#include <string>

#include "core/Errors.h"

namespace kv::sdk {

void AesCtr::Free::operator()(evp_cipher_ctx_st* c) const {
  EVP_CIPHER_CTX_free(c);
}

AesCtr::AesCtr(std::span<const std::uint8_t> key, const CounterBlock& counter) {
  const EVP_CIPHER* cipher = nullptr;
  switch (key.size()) {
    case 16:
      cipher = EVP_aes_128_ctr();
      break;
    case 24:
      cipher = EVP_aes_192_ctr();
      break;
    case 32:
      cipher = EVP_aes_256_ctr();
      break;
    default:
      throw Error("Invalid AES key length: " + std::to_string(key.size()) + " bytes (expected 16, 24 or 32)");
  }
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), cipher, nullptr, key.data(), counter.data()) != 1) {
    throw Error("Cannot set up AES-CTR");
  }
}

AesCtr::~AesCtr() = default;
AesCtr::AesCtr(AesCtr&&) noexcept = default;
AesCtr& AesCtr::operator=(AesCtr&&) noexcept = default;

void AesCtr::apply(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < in.size()) {
    // EVP lengths are int, so larger input goes in pieces: 3 GiB takes three of 1073741823 bytes
    // and one of 3.
    const int n = static_cast<int>(std::min<std::size_t>(in.size() - done, INT_MAX / 2));
    int outLen = 0;
    if (EVP_EncryptUpdate(ctx_.get(), out.data() + done, &outLen, in.data() + done, n) != 1 || outLen != n) {
      throw Error("AES-CTR failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

CounterBlock addBlocks(CounterBlock counter, std::uint64_t blocks) {
  unsigned carry = 0;
  for (int i = 15; i >= 0; --i) {
    // The 64-bit count reaches only bytes 8 to 15; above them just the carry moves on. Adding 1 to
    // a block ending in 00 ff makes it end in 01 00.
    const unsigned add = i >= 8 ? static_cast<unsigned>((blocks >> ((15 - i) * 8)) & 0xff) : 0;
    const unsigned sum = counter[i] + add + carry;
    counter[i] = static_cast<std::uint8_t>(sum & 0xff);
    carry = sum >> 8;
  }
  return counter;
}

}  // namespace kv::sdk
