#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/Clock.h"

namespace kv::sdk {

namespace asio = boost::asio;

// How long a connection may take over its TLS handshake, and how long it may stay open without a
// complete request arriving (between keep-alive requests as well as within one). A response the
// client stops reading is given up after the same time.
inline constexpr Duration kHandshakeTimeout = std::chrono::seconds(10);
inline constexpr Duration kIdleTimeout = std::chrono::seconds(30);

// The open connections of one server, so that they can be closed together, counted and, when
// there are too many, the one idle longest can make room.
class ConnectionSet {
 public:
  using Closer = std::function<void()>;
  std::uint64_t add(Closer close);
  void remove(std::uint64_t id);
  // Idle: waiting for the client's next request.
  void setIdle(std::uint64_t id, bool idle);
  // Closes the connection that became idle first; false when none is idle.
  bool closeOldestIdle();
  std::size_t size() const { return open_.size(); }
  void closeAll();

 private:
  // Idle connections form a list in the order they became idle, linked through their entries, so
  // that going idle and busy again for every request allocates nothing.
  struct Entry {
    Closer close;
    bool idle = false;
    std::uint64_t prev = 0;  // neighbours in the idle list, by id
    std::uint64_t next = 0;
  };
  void unlinkIdle(Entry& entry);

  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Entry> open_;
  std::uint64_t oldestIdle_ = kNone;
  std::uint64_t newestIdle_ = kNone;
};

// Serves one accepted connection: TLS handshake, then HTTP/1.1 requests one after another while
// the client keeps the connection alive, within the time-outs above.
asio::awaitable<void> serveConnection(std::shared_ptr<asio::ssl::context> tls, asio::ip::tcp::socket socket,
                                      std::shared_ptr<ConnectionSet> connections);

}  // namespace kv::sdk
