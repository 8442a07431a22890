#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kv::sdk {

namespace asio = boost::asio;

// The open connections of one server, so that they can be closed together.
class ConnectionSet {
 public:
  using Closer = std::function<void()>;
  std::uint64_t add(Closer close);
  void remove(std::uint64_t id);
  void closeAll();

 private:
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Closer> closers_;
};

// Serves one accepted connection: TLS handshake, then HTTP/1.1 requests one after another while
// the client keeps the connection alive.
asio::awaitable<void> serveConnection(std::shared_ptr<asio::ssl::context> tls, asio::ip::tcp::socket socket,
                                      std::shared_ptr<ConnectionSet> connections);

}  // namespace kv::sdk
