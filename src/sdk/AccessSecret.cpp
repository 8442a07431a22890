/*
 * Makes one random secret per process and lets a request through only if its Cookie header carries
 * it, /health aside. Both directions meet in token(): admits() compares incoming cookies with it,
 * and addIfOwnServer() attaches it to outgoing requests through cookiePair(). A request with the
 * secret is still refused when another site asked for it.
 */
#include "sdk/AccessSecret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/Errors.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "sdk/OwnAddress.h"
#include "sdk/RequestSite.h"

namespace kv::sdk::access {

namespace {

constexpr Logger kLog{tags::FileServer};

std::string makeToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw Error("No random bytes for the file server's access secret");
  // Base64url without padding: valid in a cookie value as it is.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3f];
    }
  }
  // 32 bytes are 256 bits: 42 full characters and 4 bits left over, filled up with zeros into a
  // 43rd.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool sameSecret(std::string_view value) {
  const auto& t = token();
  // CRYPTO_memcmp takes one length for both sides, so the sizes must match first; its time does
  // not tell where the bytes differ.
  return value.size() == t.size() && CRYPTO_memcmp(value.data(), t.data(), t.size()) == 0;
}

// Any "name=value" pair of the Cookie header text with our name and the secret.
bool carriedBy(std::string_view cookies) {
  while (!cookies.empty()) {
    const auto end = cookies.find(';');
    const auto pair = trim(cookies.substr(0, end));
    const auto eq = pair.find('=');
    // A pair without "=" or with a wrong value is passed over, so a later pair of the same name
    // can still match.
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == kCookieName &&
        sameSecret(trim(pair.substr(eq + 1)))) {
      return true;
    }
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

const std::string& token() {
  // If makeToken() throws, the static stays unset and the next call tries again.
  static const std::string secret = makeToken();
  return secret;
}

std::string cookiePair() {
  return std::string(kCookieName) + "=" + token();
}

bool admits(const ServedRequest& request) {
  if (request.path() == "/health") return true;
  if (!request.cookie || !carriedBy(*request.cookie)) return false;
  if (fromAnotherSite(request)) {
    kLog.debug("Refused a request of another site: " + std::string(request.path()));
    return false;
  }
  return true;
}

void addIfOwnServer(HttpRequest& request) {
  if (isOwnServerUrl(request.url)) request.headers.emplace_back("Cookie", cookiePair());
}

}  // namespace kv::sdk::access
