#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/http/HttpResponse.h"

namespace kv {

// Bytes of body received so far and the expected total (none when the answer does not say, or
// when it is content-encoded so that its length says nothing about the decoded size).
using HttpProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Most bytes of a body a request keeps in memory unless it says otherwise: a few hundred
// kilobytes of gzip decode to gigabytes.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 64ull << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Text is sent as it is, anything else as its JSON text. Without a Content-Type header an
  // object, a list of objects or a text is sent as "application/json".
  std::optional<nlohmann::ordered_json> body;
  HttpResponseType responseType = HttpResponseType::automatic;
  // File mode: the body is written to a temporary file beside this path and renamed over it once
  // complete; missing parent folders are created.
  std::filesystem::path destination;
  // Called on the client's executor after each chunk of the final answer's body.
  HttpProgress onProgress;
  // Off: a redirect is the answer (its status and `location` header), not followed.
  bool followRedirects = true;
  // Which statuses count as an answer; empty means 200 to 299. Others fail with a bad response.
  std::function<bool(int status)> acceptStatus;
  // Most bytes of body (after content decoding) held in memory; reading stops there and the
  // request fails. Bodies streamed to a file or discarded are not held and have no limit.
  std::uint64_t maxBodyBytes = kDefaultMaxBodyBytes;
  // Only https, for the address and every redirect: for content trusted by its TLS connection.
  bool httpsOnly = false;
};

}  // namespace kv
