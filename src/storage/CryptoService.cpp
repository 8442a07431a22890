/*
 * Holds the process-wide cipher and offers it to coroutines as JSON and text calls. init must run
 * first: it builds the cipher from the seed setting and then raises the flag that cipher() checks.
 * The calls are lazy coroutines, so a missing init shows up when they are awaited.
 */
#include "storage/CryptoService.h"

#include "core/Errors.h"
#include "core/Settings.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "storage/CryptoErrors.h"

namespace kv {

namespace {
constexpr Logger kLog{tags::Crypto};
}

CryptoService& CryptoService::instance() {
  static CryptoService service;
  return service;
}

asio::awaitable<void> CryptoService::init() {
  kLog.info("Initializing...");
  if (initialized()) co_return;
  cipher_.emplace(CipherKeyMaterial::fromSeed(Settings::current().cipherSeed));
  // Set after cipher_ is filled; the release store pairs with the acquire load in initialized(),
  // so a thread that sees true also sees the finished cipher.
  initialized_.store(true, std::memory_order_release);
  kLog.success("Initialized (AES-256-CBC, OpenSSL EVP)");
}

const AesCbcCipher& CryptoService::cipher() const {
  if (!initialized())
    throw StateError("CryptoService not initialized. Call await CryptoService.instance.init() first.");
  return *cipher_;
}

asio::awaitable<std::string> CryptoService::encryptJson(nlohmann::ordered_json value) const {
  const auto& c = cipher();
  co_return c.encrypt(value.dump());
}

asio::awaitable<nlohmann::ordered_json> CryptoService::decryptJson(std::string ciphertext) const {
  const auto& c = cipher();
  co_return nlohmann::ordered_json::parse(c.decryptText(ciphertext));
}

asio::awaitable<std::string> CryptoService::encryptString(std::string text) const {
  const auto& c = cipher();
  co_return c.encrypt(text);
}

asio::awaitable<std::string> CryptoService::decryptString(std::string ciphertext) const {
  const auto& c = cipher();
  co_return c.decryptText(ciphertext);
}

void CryptoService::resetForTests() {
  auto& s = instance();
  s.initialized_.store(false);
  s.cipher_.reset();
}

}  // namespace kv
