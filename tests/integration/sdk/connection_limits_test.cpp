/*
 * Checks when the file server drops connections: after a time-out, and when a new one arrives at
 * the cap. Raw sockets that never speak play the clients stuck before the TLS handshake, and
 * KeepAliveClient plays one that has been answered and now idles. The server runs on the test's
 * thread, so nothing is accepted, answered or closed unless the test drives the loop, through
 * drainLoop or the client's waiting methods.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FileServerFixture.h"
#include "core/Runtime.h"
#include "sdk/HttpConnection.h"
#include "support/CoreLoop.h"

namespace kv::test {
namespace {

// Returns a connected descriptor that the caller must close, or -1. The kernel completes the
// connection from the listen queue, so this returns although the server's loop is not running.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{10, 0};  // only a safety net: the server closes long before
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// True once the server has closed the connection (end of stream or reset).
bool closedByServer(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// A keep-alive client on its own thread: handshake, one GET /health, then it waits until the
// server closes the connection.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(int port) : thread_([this, port] { run(port); }) {}
  // The thread ends once its connection is closed or has failed, and the join does not drive the
  // loop. Call waitUntilClosed first, or the server may get no chance to close.
  ~KeepAliveClient() { thread_.join(); }
  // Drives the core loop until the client has its answer (or failed).
  bool answered() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!answered_ && !failed_ && std::chrono::steady_clock::now() < until) {
      // A loop that has run out of work stays stopped until restart, and run_for would return at
      // once. The short slices let the flags set by the thread be seen soon.
      Runtime::instance().loop().restart();
      Runtime::instance().loop().run_for(std::chrono::milliseconds(5));
    }
    return answered_;
  }
  void waitUntilClosed() {
    while (!closed_) {
      Runtime::instance().loop().restart();
      Runtime::instance().loop().run_for(std::chrono::milliseconds(5));
    }
  }
  bool closed() const { return closed_; }

 private:
  void run(int port) {
    const int fd = connectTo(port);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const std::string request = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string got;
    if (fd >= 0 && SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
      char buf[512];
      // The answer may arrive in several pieces, so reading goes on until the blank line and the
      // body "OK" are both there.
      while (got.find("\r\n\r\nOK") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (got.find("\r\n\r\nOK") != std::string::npos) {
      answered_ = true;
      char byte;
      SSL_read(ssl, &byte, 1);  // returns when the server closes
    } else {
      failed_ = true;
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
    closed_ = true;
  }

  // The flags are declared before the thread because members are initialised in that order; the
  // thread starts at once and writes to them.
  std::atomic<bool> answered_{false}, failed_{false}, closed_{false};
  std::thread thread_;
};

using ConnectionLimitsTest = FileServerFixture;

TEST_F(ConnectionLimitsTest, SilentAndIdleConnectionsAreClosedAfterTheirTimeOuts) {
  VirtualTime time;
  const int silent = connectTo(port);  // never starts TLS
  KeepAliveClient idle(port);
  ASSERT_TRUE(idle.answered());
  // Lets the server accept both connections and start their timers before the clock is moved.
  drainLoop();
  EXPECT_EQ(server->openConnections(), 2u);

  time.advance(sdk::kHandshakeTimeout);
  drainLoop();
  EXPECT_TRUE(closedByServer(silent));
  EXPECT_EQ(server->openConnections(), 1u);

  // Together with the first step this reaches kIdleTimeout minus 1 ms, so the idle client must
  // still be connected. The next step carries it past the limit.
  time.advance(sdk::kIdleTimeout - sdk::kHandshakeTimeout - std::chrono::milliseconds(1));
  drainLoop();
  EXPECT_FALSE(idle.closed());
  time.advance(sdk::kHandshakeTimeout);
  idle.waitUntilClosed();
  drainLoop();
  EXPECT_EQ(server->openConnections(), 0u);
  ::close(silent);
}

// The cap of 2 is filled by an idle client and a silent one. The second client pushes out the
// first, and `busy` pushes out the second. Now both places belong to connections that have not
// finished a handshake, which do not count as idle, so the next arrival is the one closed and the
// count stays at 2.
TEST_F(ConnectionLimitsTest, AtTheCapTheLongestIdleMakesRoomElseTheNewcomerIsClosed) {
  server->setMaxConnections(2);
  KeepAliveClient first(port);
  ASSERT_TRUE(first.answered());
  const int silent = connectTo(port);
  drainLoop();
  EXPECT_EQ(server->openConnections(), 2u);

  KeepAliveClient second(port);  // the idle one gives way
  ASSERT_TRUE(second.answered());
  first.waitUntilClosed();

  const int busy = connectTo(port);  // takes the second's place; now nobody is idle
  drainLoop();
  second.waitUntilClosed();
  const int refused = connectTo(port);
  drainLoop();
  EXPECT_TRUE(closedByServer(refused));
  EXPECT_EQ(server->openConnections(), 2u);
  for (int fd : {silent, busy, refused}) ::close(fd);
}

}  // namespace
}  // namespace kv::test
