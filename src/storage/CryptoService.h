#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "storage/AesCbcCipher.h"

namespace kv {

namespace asio = boost::asio;

// Encrypts what the shell keeps on disk (records and log part files) under one key and IV derived
// from the cipher seed setting. Ciphertexts are Base64 text of AES-256-CBC/PKCS#7.
class CryptoService {
 public:
  static CryptoService& instance();

  // Derives key and IV from Settings::current().cipherSeed. Idempotent; logs "Initializing..." on
  // every call.
  asio::awaitable<void> init();
  bool initialized() const { return initialized_.load(std::memory_order_acquire); }

  // Each throws StateError before init.
  asio::awaitable<std::string> encryptJson(nlohmann::ordered_json value) const;
  asio::awaitable<nlohmann::ordered_json> decryptJson(std::string ciphertext) const;
  asio::awaitable<std::string> encryptString(std::string text) const;
  asio::awaitable<std::string> decryptString(std::string ciphertext) const;

  // The cipher itself, for callers off the core loop (log writing on a worker, kvctl). Throws
  // StateError before init. Immutable once initialised.
  const AesCbcCipher& cipher() const;

  // Test only: forget the key so init runs again (with the current settings).
  static void resetForTests();

 private:
  CryptoService() = default;

  std::optional<AesCbcCipher> cipher_;
  std::atomic<bool> initialized_{false};
};

}  // namespace kv
