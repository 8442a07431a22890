/*
 * Serves canned or computed responses over HTTP, or over TLS when built with a test CA, on a
 * loopback port chosen by the system. One background thread runs the accept loop and a coroutine
 * per connection; each request is logged, matched to a handler by its path without the query, and
 * answered, with optional delays and stalls. Handlers, the request log and the connection count
 * are shared with the test's thread and guarded by one mutex. The TLS context and the port are set
 * before that thread starts and not reassigned afterwards.
 */
#include "support/HttpsTestServer.h"

#include <strings.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "support/TestCa.h"

namespace kv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The lengths are compared first, so strncasecmp() cannot read past either view, which need not
// end in a null character.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool hasHeader(const TestHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return true;
  }
  return false;
}

bool mayHaveBody(int status, const std::string& method) {
  return method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

std::string serialize(const TestResponse& r, const std::string& method) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(r.status))) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  const bool framed = hasHeader(r.headers, "Content-Length") || hasHeader(r.headers, "Transfer-Encoding");
  // Without a length or chunking the client could not tell where the body ends on a kept-open
  // connection. HEAD gets the length too: for an unknown path it is told Content-Length: 9 for
  // `not found`, but no body follows.
  if (!framed && r.status >= 200 && r.status != 204 && r.status != 304) {
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  out += "\r\n";
  if (mayHaveBody(r.status, method)) out += r.body;
  return out;
}

}  // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return std::nullopt;
}

struct HttpsTestServer::Impl {
  asio::io_context ioc;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::string, TestHandler> handlers;
  std::vector<TestRequest> seen;
  std::size_t connections = 0;

  TestResponse answer(const TestRequest& req) {
    // The handler is copied out and called after the lock is released, so it may itself call on()
    // or requestCount(), which take the same non-recursive mutex.
    TestHandler h;
    {
      std::lock_guard lock(mutex);
      seen.push_back(req);
      if (auto it = handlers.find(req.path); it != handlers.end()) h = it->second;
    }
    if (!h) return TestResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
    return h(req);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Lives outside the loop because a read may take in the start of the next request, which the
    // following pass must find here.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto& msg = parser.get();
      TestRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      // `/a?x=1` gives `/a`; with no `?`, find() returns npos and the whole target is kept.
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& field : msg)
        req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = msg.body();
      const bool keepAlive = msg.keep_alive();

      TestResponse res = answer(req);
      asio::steady_timer wait(ioc);
      if (res.delay.count() > 0) {
        // An asynchronous wait, so other connections on this thread go on meanwhile.
        wait.expires_after(res.delay);
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      const std::string bytes = serialize(res, req.method);
      // The count covers the status line and headers as well as the body. With 200 bytes to send,
      // 50 sends the first 50 and then stalls, while 200 or more sends everything and does not.
      const bool partial = res.stallAfter && *res.stallAfter < bytes.size();
      if (!res.stall) {
        const std::size_t n = partial ? *res.stallAfter : bytes.size();
        co_await asio::async_write(stream, asio::buffer(bytes.data(), n),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      if (res.stall || partial) {
        // A wait with no practical end keeps the connection open but silent until the server is
        // torn down.
        wait.expires_at(asio::steady_timer::time_point::max());
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      if (!keepAlive) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(stream);
    // The result is ignored, since a client that just drops the connection makes this fail.
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        // Counted before the TLS handshake, so a client that rejects the certificate is included.
        ++connections;
      }
      asio::co_spawn(ioc, session(std::move(socket)), asio::detached);
    }
  }

  void start() {
    // Port 0 lets the system pick a free port, which is read back below.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Queued before the thread starts, so run() has work and does not return at once.
    asio::co_spawn(ioc, acceptLoop(), asio::detached);
    thread = std::thread([this] { ioc.run(); });
  }

  void stop() {
    ioc.stop();
    // After the join no coroutine is running, so the members can be destroyed.
    if (thread.joinable()) thread.join();
  }
};

HttpsTestServer::HttpsTestServer(const TestCa& ca) : impl_(std::make_shared<Impl>()) {
  auto& ctx = impl_->tls.emplace(asio::ssl::context::tls_server);
  ctx.use_certificate_chain(asio::buffer(ca.serverCertPem()));
  ctx.use_private_key(asio::buffer(ca.serverKeyPem()), asio::ssl::context::pem);
  impl_->start();
}

HttpsTestServer::HttpsTestServer() : impl_(std::make_shared<Impl>()) {
  impl_->start();
}

HttpsTestServer::~HttpsTestServer() {
  impl_->stop();
}

int HttpsTestServer::port() const {
  return impl_->port;
}

std::string HttpsTestServer::url(std::string_view pathAndQuery, std::string_view host) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(impl_->port) +
         std::string(pathAndQuery);
}

// A later handler for the same path replaces the earlier one, also while the server is running.
void HttpsTestServer::on(const std::string& path, TestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[path] = std::move(handler);
}

void HttpsTestServer::respond(const std::string& path, TestResponse response) {
  on(path, [response = std::move(response)](const TestRequest&) { return response; });
}

void HttpsTestServer::redirect(const std::string& path, const std::string& location, int status) {
  respond(path, TestResponse{status, {{"Location", location}}, "moved"});
}

std::size_t HttpsTestServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen.size();
}

std::size_t HttpsTestServer::requestCount(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& r : impl_->seen) n += r.path == path ? 1 : 0;
  return n;
}

std::vector<TestRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t HttpsTestServer::connectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace kv::test
