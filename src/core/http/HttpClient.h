#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/Clock.h"
#include "core/http/HttpError.h"
#include "core/http/HttpRequest.h"
#include "core/http/HttpResponse.h"

namespace kv {

namespace asio = boost::asio;

class CurlMulti;
struct ExtraCertificates;

struct HttpClientOptions {
  // Longest wait for a connection (TCP and TLS handshake).
  Duration connectTimeout = std::chrono::seconds(10);
  // Longest wait for response data once the request is sent, and between pieces of it; zero
  // waits for as long as the connection stays open.
  Duration receiveTimeout = std::chrono::seconds(10);
  // CAs trusted besides the system's; by default the `extraCaFile` setting.
  std::optional<std::filesystem::path> extraCaFile = defaultExtraCaFile();

  static std::optional<std::filesystem::path> defaultExtraCaFile();
};

// The shell HTTP client: many requests at once from the core loop, none blocking it. Follows up
// to 5 redirects (unless a request says not to), decodes gzip and deflate answers, verifies TLS against the system's
// CAs and the extra CA file, and fails with one HttpError subclass per failure kind. Requests never repeat. Destroying
// the client fails the requests still running.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {}, asio::any_io_executor executor = defaultExecutor());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  asio::awaitable<HttpResponse> request(HttpRequest request);

  Duration connectTimeout() const { return options_.connectTimeout; }
  Duration receiveTimeout() const { return options_.receiveTimeout; }

  static asio::any_io_executor defaultExecutor();

 private:
  HttpClientOptions options_;
  std::shared_ptr<const ExtraCertificates> extraCa_;
  std::shared_ptr<CurlMulti> multi_;
};

}  // namespace kv
