/*
 * Derives a stable UUID for one application from the machine id, so that the machine id itself is
 * not handed out. The text is parsed into a 16-byte key, the application id is hashed under that
 * key, and the first half of the result is written as a UUID. Text that is not a usable machine id
 * gives no value.
 */
#include "platform/MachineId.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kv::platform {

std::optional<std::string> appSpecificMachineUuid(std::string_view text, std::string_view applicationId) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.size() != 32) return std::nullopt;
  std::array<unsigned char, 16> key{};
  bool allZero = true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = OPENSSL_hexchar2int(static_cast<unsigned char>(text[2 * i]));
    const int lo = OPENSSL_hexchar2int(static_cast<unsigned char>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte: "a7" becomes 0xa7.
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
    allZero = allZero && key[i] == 0;
  }
  if (allZero) return std::nullopt;  // not initialised

  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int macSize = 0;
  // HMAC-SHA256 yields 32 bytes, of which the first 16 are used.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(applicationId.data()), applicationId.size(), mac.data(), &macSize) ||
      macSize < 16) {
    return std::nullopt;
  }
  // The upper four bits are replaced: 0xb3 becomes 0x43.
  mac[6] = (mac[6] & 0x0f) | 0x40;  // version 4
  mac[8] = (mac[8] & 0x3f) | 0x80;  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", mac[i]);
    out += hex;
  }
  return out;
}

std::optional<std::string> readMachineIdText() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty file passes the search on to the second path; malformed text does not, as it is
    // judged later.
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace kv::platform
