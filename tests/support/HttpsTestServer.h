#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::test {

class TestCa;

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct TestRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  TestHeaders headers;
  std::string body;
  // First value of a header, compared without case; none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// What a handler answers. The server adds Content-Length unless the headers already frame the body.
struct TestResponse {
  int status = 200;
  TestHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};     // wait this long before answering
  bool stall = false;                     // never answer while the server runs
  std::optional<std::size_t> stallAfter;  // send this many bytes of the answer, then stall
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

// A scriptable HTTP/1.1 server on 127.0.0.1 with a port the OS chooses, running on its own thread.
// With a TestCa it speaks TLS with the CA's server certificate; without one, plain HTTP.
// Handlers match the exact path (without query); other paths answer 404.
class HttpsTestServer {
 public:
  explicit HttpsTestServer(const TestCa& ca);
  HttpsTestServer();
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>" (or http) + pathAndQuery; `host` may name localhost instead.
  std::string url(std::string_view pathAndQuery = "/", std::string_view host = "127.0.0.1") const;

  void on(const std::string& path, TestHandler handler);
  void respond(const std::string& path, TestResponse response);
  void redirect(const std::string& path, const std::string& location, int status = 302);

  std::size_t requestCount() const;
  std::size_t requestCount(std::string_view path) const;
  std::vector<TestRequest> requests() const;
  // TCP connections accepted, whether or not a request followed (a failed TLS handshake counts).
  std::size_t connectionCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv::test
