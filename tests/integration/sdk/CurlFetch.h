#pragma once
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

struct FetchResult {
  std::size_t abortAfter = 0;
  std::atomic<bool>* bodyStarted = nullptr;
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

struct FetchOptions {
  std::string method = "GET";
  std::vector<std::string> headers;          // "Name: value"
  std::string pinnedKey;                     // "sha256//<base64>"; the peer must present this key
  std::string caFile;                        // trusted certificates for the peer
  std::size_t abortAfter = 0;                // when not 0: hang up once this many body bytes arrived
  std::atomic<bool>* bodyStarted = nullptr;  // set when the first body bytes arrive
  bool withoutSecret = false;                // FileServerFixture: leave out the access cookie
};

// A blocking HTTPS request to 127.0.0.1 (the name "localhost" is pinned there), with the path
// sent exactly as given. Throws std::runtime_error with curl's text on transport failure.
FetchResult curlFetch(const std::string& url, const FetchOptions& options);

}  // namespace kv::test
