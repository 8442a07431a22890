/*
 * Draws, checks and stores the push token. The functions do not call each other: a caller asks for
 * the stored token first and, when there is none, draws a new one and stores it.
 */
#include "notifications/DeviceToken.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "core/Errors.h"
#include "storage/LocalStorageService.h"

namespace kv::notifications {
namespace {

constexpr const char* kRecordKey = "push_device_token";
constexpr std::size_t kTokenBytes = 16;

// Accepts lowercase digits only, the form newDeviceToken() produces; uppercase hex is refused.
bool wellFormed(const std::string& token) {
  return token.size() == 2 * kTokenBytes && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string newDeviceToken() {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw Error("Cannot draw a push token");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7", so 16 bytes give 32 characters.
    token += kDigits[b >> 4];
    token += kDigits[b & 0xf];
  }
  return token;
}

boost::asio::awaitable<std::optional<std::string>> storedDeviceToken() {
  auto stored = co_await LocalStorageService::instance().readData(kRecordKey);
  // A damaged record is reported like a missing one.
  if (stored && stored->is_string() && wellFormed(stored->get<std::string>())) co_return stored->get<std::string>();
  co_return std::nullopt;
}

boost::asio::awaitable<void> storeDeviceToken(std::string token) {
  co_await LocalStorageService::instance().save(StorageNamespace::global, kRecordKey, LocalStorageService::Json(token));
}

}  // namespace kv::notifications
