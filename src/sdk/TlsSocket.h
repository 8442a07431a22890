#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <utility>

struct ssl_st;

namespace kv::sdk {

namespace asio = boost::asio;

// The server side of one TLS connection. OpenSSL writes the socket itself: no memory BIO pair, so
// a record is encrypted straight into OpenSSL's buffer and sent from there, and a large write is
// cut into full 16 KiB records. Reads are the core loop's receive operations into a buffer that
// OpenSSL takes its bytes from: the loop keeps the socket registered for reading, so waiting for
// the next request costs no system call beyond the receive itself. After close() no call touches
// the descriptor again.
class TlsSocket {
 public:
  using error_code = boost::system::error_code;

  // Throws kv::Error when OpenSSL cannot set the connection up.
  TlsSocket(asio::ssl::context& tls, asio::ip::tcp::socket socket);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  asio::awaitable<error_code> handshake();
  // Some plaintext into `into`; asio::error::eof once the peer has closed.
  asio::awaitable<std::pair<error_code, std::size_t>> readSome(asio::mutable_buffer into);
  // All of `bytes`, or the error that stopped it.
  asio::awaitable<error_code> write(asio::const_buffer bytes);

  // Ends whatever the connection awaits; safe to call more than once.
  void close();
  bool isOpen() const { return socket_.is_open(); }

  // What OpenSSL's socket callbacks use: the descriptor and the received bytes not yet taken.
  struct Link;

 private:
  // What an OpenSSL call that returned `result` asks for: nothing (done), to wait for the socket,
  // or a failure.
  enum class Next { done, waitRead, waitWrite, failed };
  Next classify(int result, error_code& ec);
  asio::awaitable<error_code> waitFor(Next next);

  asio::ip::tcp::socket socket_;
  std::unique_ptr<Link> link_;
  ssl_st* ssl_ = nullptr;
};

}  // namespace kv::sdk
