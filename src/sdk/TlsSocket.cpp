#include "sdk/TlsSocket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/Errors.h"

namespace kv::sdk {

// Received bytes wait here until OpenSSL asks for them; the buffer holds a full record and more.
struct TlsSocket::Link {
  static constexpr std::size_t kCapacity = 32 * 1024;
  int fd = -1;
  std::unique_ptr<char[]> in{new char[kCapacity]};
  std::size_t begin = 0;
  std::size_t end = 0;
  bool closed = false;  // the peer has closed its side
};

namespace {

using error_code = boost::system::error_code;

TlsSocket::Link& linkOf(BIO* bio) {
  return *static_cast<TlsSocket::Link*>(BIO_get_data(bio));
}

// send() with MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE in the whole process.
int bioWrite(BIO* bio, const char* data, std::size_t length, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const auto n = ::send(linkOf(bio).fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *written = static_cast<std::size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

// Hands over what the loop has received; with nothing there, asks OpenSSL to wait for more.
int bioRead(BIO* bio, char* data, std::size_t length, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  auto& link = linkOf(bio);
  if (link.begin < link.end) {
    const auto n = std::min(length, link.end - link.begin);
    std::memcpy(data, link.in.get() + link.begin, n);
    link.begin += n;
    *read = n;
    return 1;
  }
  if (link.closed) {
    errno = 0;  // end of stream, not a failure of the call
  } else {
    BIO_set_retry_read(bio);
  }
  return 0;
}

long bioControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* socketMethod() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kv-socket");
    if (!m || BIO_meth_set_write_ex(m, bioWrite) != 1 || BIO_meth_set_read_ex(m, bioRead) != 1 ||
        BIO_meth_set_ctrl(m, bioControl) != 1) {
      throw Error("Cannot set up the TLS socket layer");
    }
    return m;
  }();
  return method;
}

}  // namespace

TlsSocket::TlsSocket(asio::ssl::context& tls, asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), link_(std::make_unique<Link>()) {
  socket_.native_non_blocking(true);
  link_->fd = socket_.native_handle();
  ssl_ = SSL_new(tls.native_handle());
  BIO* bio = ssl_ ? BIO_new(socketMethod()) : nullptr;
  if (!bio) {
    SSL_free(ssl_);
    throw Error("Cannot set up a TLS connection");
  }
  BIO_set_data(bio, link_.get());
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  // Whole records per read call where the client has sent them; no freeing of the record buffers
  // between writes.
  SSL_set_read_ahead(ssl_, 1);
  SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  SSL_set_accept_state(ssl_);
}

TlsSocket::~TlsSocket() {
  SSL_free(ssl_);
}

void TlsSocket::close() {
  error_code ignored;
  socket_.close(ignored);
}

TlsSocket::Next TlsSocket::classify(int result, error_code& ec) {
  if (result > 0) return Next::done;
  const int systemError = errno;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      return Next::waitRead;
    case SSL_ERROR_WANT_WRITE:
      return Next::waitWrite;
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;
      break;
    case SSL_ERROR_SYSCALL:
      ec = systemError != 0 ? error_code(systemError, boost::system::system_category()) : error_code(asio::error::eof);
      break;
    default: {
      const auto code = ERR_get_error();
      ec = code != 0 ? error_code(static_cast<int>(code), asio::error::get_ssl_category())
                     : error_code(asio::ssl::error::unspecified_system_error);
    }
  }
  ERR_clear_error();
  return Next::failed;
}

asio::awaitable<TlsSocket::error_code> TlsSocket::waitFor(Next next) {
  if (next == Next::waitWrite) {
    auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }
  // OpenSSL has taken every received byte (it asks only then).
  auto [ec, n] = co_await socket_.async_receive(asio::buffer(link_->in.get(), Link::kCapacity),
                                                asio::as_tuple(asio::use_awaitable));
  link_->begin = 0;
  link_->end = n;
  if (ec == asio::error::eof) {
    link_->closed = true;
    co_return error_code{};
  }
  co_return ec;
}

asio::awaitable<TlsSocket::error_code> TlsSocket::handshake() {
  for (;;) {
    if (!isOpen()) co_return asio::error::operation_aborted;
    ERR_clear_error();
    error_code ec;
    const auto next = classify(SSL_do_handshake(ssl_), ec);
    if (next == Next::done) co_return error_code{};
    if (next == Next::failed) co_return ec;
    if (auto waited = co_await waitFor(next)) co_return waited;
  }
}

asio::awaitable<std::pair<TlsSocket::error_code, std::size_t>> TlsSocket::readSome(asio::mutable_buffer into) {
  for (;;) {
    if (!isOpen()) co_return std::pair{error_code(asio::error::operation_aborted), std::size_t{0}};
    ERR_clear_error();
    std::size_t n = 0;
    error_code ec;
    const auto next = classify(SSL_read_ex(ssl_, into.data(), into.size(), &n), ec);
    if (next == Next::done) co_return std::pair{error_code{}, n};
    if (next == Next::failed) co_return std::pair{ec, std::size_t{0}};
    if (auto waited = co_await waitFor(next)) co_return std::pair{waited, std::size_t{0}};
  }
}

asio::awaitable<TlsSocket::error_code> TlsSocket::write(asio::const_buffer bytes) {
  // Without partial writes one call sends everything as full records; after a wait it is repeated
  // with the same arguments, as OpenSSL requires.
  while (bytes.size() > 0) {
    if (!isOpen()) co_return asio::error::operation_aborted;
    ERR_clear_error();
    std::size_t n = 0;
    error_code ec;
    const auto next = classify(SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n), ec);
    if (next == Next::done) {
      bytes += n;
      continue;
    }
    if (next == Next::failed) co_return ec;
    if (auto waited = co_await waitFor(next)) co_return waited;
  }
  co_return error_code{};
}

}  // namespace kv::sdk
