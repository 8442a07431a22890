#include "sdk/HttpConnection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/Timer.h"
#include "sdk/HttpExchange.h"
#include "sdk/Routes.h"

namespace kv::sdk {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::uint64_t ConnectionSet::add(Closer close) {
  open_.emplace(next_, std::move(close));
  return next_++;
}

void ConnectionSet::remove(std::uint64_t id) {
  setIdle(id, false);
  open_.erase(id);
}

void ConnectionSet::setIdle(std::uint64_t id, bool idle) {
  if (auto it = turnOf_.find(id); it != turnOf_.end()) {
    idleByTurn_.erase(it->second);
    turnOf_.erase(it);
  }
  if (idle && open_.count(id)) {
    idleByTurn_.emplace(turn_, id);
    turnOf_.emplace(id, turn_++);
  }
}

bool ConnectionSet::closeOldestIdle() {
  if (idleByTurn_.empty()) return false;
  const auto id = idleByTurn_.begin()->second;
  auto close = open_.at(id);
  remove(id);
  close();
  return true;
}

void ConnectionSet::closeAll() {
  auto all = std::move(open_);
  open_.clear();
  idleByTurn_.clear();
  turnOf_.clear();
  for (auto& [id, close] : all) close();
}

namespace {

using Stream = asio::ssl::stream<tcp::socket>;

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;

class TlsSink : public ByteSink {
 public:
  TlsSink(Stream& stream, Timer& deadline, std::function<void()> close)
      : stream_(stream), deadline_(deadline), close_(std::move(close)) {}
  asio::awaitable<void> write(std::span<const char> bytes) override {
    // A client that stops reading must not hold the connection for ever.
    deadline_.start(kIdleTimeout, close_);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                                              asio::as_tuple(asio::use_awaitable));
    deadline_.cancel();
    if (ec) throw ClientGone(ec.message());
  }

 private:
  Stream& stream_;
  Timer& deadline_;
  std::function<void()> close_;
};

}  // namespace

asio::awaitable<void> serveConnection(std::shared_ptr<asio::ssl::context> tls, tcp::socket socket,
                                      std::shared_ptr<ConnectionSet> connections) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto stream = std::make_shared<Stream>(std::move(socket), *tls);
  // Closing the socket ends whatever the connection awaits: the time-outs and the server's stop.
  std::function<void()> close = [weak = std::weak_ptr<Stream>(stream)] {
    if (auto s = weak.lock()) {
      boost::system::error_code ec;
      s->lowest_layer().close(ec);
    }
  };
  const auto id = connections->add(close);
  struct Leave {
    std::shared_ptr<ConnectionSet> set;
    std::uint64_t id;
    ~Leave() { set->remove(id); }
  } leave{connections, id};
  const auto executor = co_await asio::this_coro::executor;
  Timer deadline(executor);

  deadline.start(kHandshakeTimeout, close);
  auto [hec] = co_await stream->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  deadline.cancel();
  if (hec) co_return;

  TlsSink sink(*stream, deadline, close);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    connections->setIdle(id, true);
    deadline.start(kIdleTimeout, close);
    auto [rec, n] = co_await http::async_read(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    deadline.cancel();
    connections->setIdle(id, false);
    if (rec) break;
    auto& message = parser.get();
    ServedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    if (auto it = message.find(http::field::range); it != message.end()) request.range = std::string(it->value());
    for (auto [it, end] = message.equal_range(http::field::cookie); it != end; ++it) {
      request.cookie = (request.cookie ? *request.cookie + "; " : std::string()) + std::string(it->value());
    }
    ResponseWriter response(sink, request.isHead(), message.keep_alive());
    try {
      co_await handleRequest(request, response);
    } catch (const std::exception&) {
      // The client went away, or the response broke after it started: nothing more can be said
      // on this connection.
      break;
    }
    if (!response.keepAlive()) break;
  }
  // Bodies are framed by content-length, so closing without waiting for the peer's close_notify
  // loses nothing and never leaves the connection hanging on a silent client.
  stream->lowest_layer().close(ignored);
}

}  // namespace kv::sdk
