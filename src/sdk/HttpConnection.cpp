#include "sdk/HttpConnection.h"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "sdk/ConnectionDeadline.h"
#include "sdk/HttpExchange.h"
#include "sdk/RequestReader.h"
#include "sdk/Routes.h"
#include "sdk/TlsSocket.h"

namespace kv::sdk {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::uint64_t ConnectionSet::add(Closer close) {
  open_.emplace(next_, Entry{std::move(close)});
  return next_++;
}

void ConnectionSet::remove(std::uint64_t id) {
  if (auto it = open_.find(id); it != open_.end()) {
    unlinkIdle(it->second);
    open_.erase(it);
  }
}

void ConnectionSet::unlinkIdle(Entry& entry) {
  if (!entry.idle) return;
  entry.idle = false;
  (entry.prev == kNone ? oldestIdle_ : open_.at(entry.prev).next) = entry.next;
  (entry.next == kNone ? newestIdle_ : open_.at(entry.next).prev) = entry.prev;
}

void ConnectionSet::setIdle(std::uint64_t id, bool idle) {
  auto it = open_.find(id);
  if (it == open_.end()) return;
  auto& entry = it->second;
  // Becoming idle again moves the connection to the end of the line.
  unlinkIdle(entry);
  if (!idle) return;
  entry.idle = true;
  entry.prev = newestIdle_;
  entry.next = kNone;
  (newestIdle_ == kNone ? oldestIdle_ : open_.at(newestIdle_).next) = id;
  newestIdle_ = id;
}

bool ConnectionSet::closeOldestIdle() {
  if (oldestIdle_ == kNone) return false;
  const auto id = oldestIdle_;
  auto close = open_.at(id).close;
  remove(id);
  close();
  return true;
}

void ConnectionSet::closeAll() {
  auto all = std::move(open_);
  open_.clear();
  oldestIdle_ = newestIdle_ = kNone;
  for (auto& [id, entry] : all) entry.close();
}

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
// A connection keeps up to this much response memory while it waits for its next request.
constexpr std::size_t kIdleBufferKeep = 64 * 1024;

class TlsSink : public ByteSink {
 public:
  TlsSink(TlsSocket& stream, ConnectionDeadline& deadline) : stream_(stream), deadline_(deadline) {}
  asio::awaitable<void> write(std::span<const char> bytes) override {
    // A client that stops reading must not hold the connection for ever.
    deadline_.set(kIdleTimeout);
    const auto ec = co_await stream_.write(asio::buffer(bytes.data(), bytes.size()));
    deadline_.clear();
    if (ec) throw ClientGone(ec.message());
  }

 private:
  TlsSocket& stream_;
  ConnectionDeadline& deadline_;
};

// The value of a header sent once; a repeated one reads as "" so that no rule takes its word.
template <class Message, class Field>
std::optional<std::string_view> singleHeader(const Message& message, Field field) {
  auto [it, end] = message.equal_range(field);
  if (it == end) return std::nullopt;
  const std::string_view value = it->value();
  return ++it == end ? value : std::string_view{};
}

}  // namespace

asio::awaitable<void> serveConnection(std::shared_ptr<asio::ssl::context> tls, tcp::socket socket,
                                      std::shared_ptr<ConnectionSet> connections) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // The page's own origin names the port this connection reached.
  const std::string ownOrigin = "https://localhost:" + std::to_string(socket.local_endpoint(ignored).port());
  auto stream = std::make_shared<TlsSocket>(*tls, std::move(socket));
  // Closing the socket ends whatever the connection awaits: the time-outs and the server's stop.
  std::function<void()> close = [weak = std::weak_ptr<TlsSocket>(stream)] {
    if (auto s = weak.lock()) s->close();
  };
  const auto id = connections->add(close);
  struct Leave {
    std::shared_ptr<ConnectionSet> set;
    std::uint64_t id;
    ~Leave() { set->remove(id); }
  } leave{connections, id};
  const auto executor = co_await asio::this_coro::executor;
  ConnectionDeadline deadline(executor, close);

  deadline.set(kHandshakeTimeout);
  const auto hec = co_await stream->handshake();
  deadline.clear();
  if (hec) co_return;

  TlsSink sink(*stream, deadline);
  beast::flat_buffer buffer;
  ResponseBuffer out;
  std::string joinedCookies;
  for (;;) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    connections->setIdle(id, true);
    deadline.set(kIdleTimeout);
    const auto rec = co_await readRequest(*stream, buffer, parser);
    deadline.clear();
    connections->setIdle(id, false);
    if (rec) break;
    auto& message = parser.get();
    ServedRequest request;
    request.method = message.method_string();
    request.target = message.target();
    if (auto it = message.find(http::field::range); it != message.end()) request.range = it->value();
    if (auto [it, end] = message.equal_range(http::field::cookie); it != end) {
      request.cookie = it->value();
      if (++it != end) {
        joinedCookies.assign(*request.cookie);
        for (; it != end; ++it) joinedCookies.append("; ").append(it->value());
        request.cookie = joinedCookies;
      }
    }
    request.origin = singleHeader(message, http::field::origin);
    request.fetchSite = singleHeader(message, "Sec-Fetch-Site");
    request.ownOrigin = ownOrigin;
    ResponseWriter response(sink, out, request.isHead(), message.keep_alive());
    try {
      co_await handleRequest(request, response);
    } catch (const std::exception&) {
      // The client went away, or the response broke after it started: nothing more can be said
      // on this connection.
      break;
    }
    if (!response.keepAlive()) break;
    out.shrink(kIdleBufferKeep);
  }
  // Bodies are framed by content-length, so closing without waiting for the peer's close_notify
  // loses nothing and never leaves the connection hanging on a silent client.
  stream->close();
}

}  // namespace kv::sdk
