#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace kv::sdk {

using CounterBlock = std::array<std::uint8_t, 16>;

// AES in counter mode: the whole 16-byte block counts up as one big-endian number. Encryption
// and decryption are the same operation; the key stream runs on across calls.
class AesCtr {
 public:
  // Throws kv::Error unless the key is 16, 24 or 32 bytes.
  AesCtr(std::span<const std::uint8_t> key, const CounterBlock& counter);
  ~AesCtr();
  AesCtr(AesCtr&&) noexcept;
  AesCtr& operator=(AesCtr&&) noexcept;

  // `out` may be `in`; both have the same length.
  void apply(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  void apply(std::span<std::uint8_t> inOut) { apply(inOut, inOut); }

 private:
  struct Free {
    void operator()(evp_cipher_ctx_st* c) const;
  };
  std::unique_ptr<evp_cipher_ctx_st, Free> ctx_;
};

// `counter` advanced by `blocks` as a 128-bit big-endian number.
CounterBlock addBlocks(CounterBlock counter, std::uint64_t blocks);

}  // namespace kv::sdk
