/*
 * Runs an HTTPS listener on the loopback address and gives each accepted socket its own connection
 * coroutine. start() prepares the identity, TLS context and listener, moves them into the shared
 * Impl once they have all succeeded, then starts acceptLoop and publishes the port. The URL
 * helpers read that port and give nothing before it is set. The destructor marks the Impl as
 * stopped before it closes the acceptor, which ends the loop.
 */
#include "sdk/FileServer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config/FileServerPort.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/Timer.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/Ports.h"
#include "sdk/HttpConnection.h"

namespace kv::sdk {

namespace {

constexpr Logger kLog{tags::FileServer};
using tcp = asio::ip::tcp;

std::shared_ptr<asio::ssl::context> makeTlsContext(const TlsIdentity& identity) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                   asio::ssl::context::single_dh_use);
  ctx->use_certificate_chain(asio::buffer(identity.certificatePem));
  ctx->use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);
  // On a server this means that clients are not asked for a certificate.
  ctx->set_verify_mode(asio::ssl::verify_none);
  // Lets a returning client resume its TLS session instead of going through a full handshake.
  SSL_CTX_set_session_cache_mode(ctx->native_handle(), SSL_SESS_CACHE_SERVER);
  return ctx;
}

asio::awaitable<void> acceptLoop(std::shared_ptr<FileServer::Impl> impl);

}  // namespace

// Shared by the server and its accept loop. The loop's own reference keeps this alive after the
// server is destroyed, so it can still read `stopped` when it wakes.
struct FileServer::Impl {
  explicit Impl(asio::any_io_executor ex) : acceptor(ex), startDone(ex) {}
  tcp::acceptor acceptor;
  std::shared_ptr<asio::ssl::context> tls;
  std::shared_ptr<ConnectionSet> connections = std::make_shared<ConnectionSet>();
  asio::steady_timer startDone;  // never expires; cancelled when a start in progress ends
  std::size_t maxConnections = FileServer::kMaxConnections;
  bool stopped = false;
};

namespace {

// Failed accepts (out of descriptors, above all) wait before the next try, longer each time up to
// kMaxAcceptPause, and are logged once per run of failures.
constexpr Duration kFirstAcceptPause = std::chrono::milliseconds(50);
// The pauses run 50, 100, 200, 400, 800 and 1600 ms, then stay at 2 s until an accept succeeds.
constexpr Duration kMaxAcceptPause = std::chrono::seconds(2);

asio::awaitable<void> acceptLoop(std::shared_ptr<FileServer::Impl> impl) {
  Duration pause = kFirstAcceptPause;
  std::size_t failures = 0;
  for (;;) {
    // as_tuple hands errors back as values, so a failed accept does not throw out of the loop.
    // `stopped` is checked after each wait because the server may have been destroyed meanwhile.
    auto [ec, socket] = co_await impl->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (impl->stopped) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      if (failures++ == 0) kLog.warn("Accept failed: " + ec.message() + "; retrying with a pause");
      // A descriptor held by an idle keep-alive connection is better spent on a new client.
      impl->connections->closeOldestIdle();
      co_await sleepFor(pause);
      if (impl->stopped) co_return;
      pause = std::min(pause * 2, kMaxAcceptPause);
      continue;
    }
    if (failures > 0) kLog.info("Accepting again after " + std::to_string(failures) + " failed accepts");
    failures = 0;
    pause = kFirstAcceptPause;
    // closeOldestIdle() runs only at the limit, and its result decides: with 1024 open and one
    // idle, the idle one closes and the new client is served.
    if (impl->connections->size() >= impl->maxConnections && !impl->connections->closeOldestIdle()) {
      // Every connection is busy with a request: this one waits for nothing, it is closed.
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Spawned rather than awaited, so a slow client does not hold up the next accept.
    spawnGuarded(impl->acceptor.get_executor(), serveConnection(impl->tls, std::move(socket), impl->connections));
  }
}

}  // namespace

std::filesystem::path serverIdentityFolder() {
  return platform::paths().applicationSupportDir() / "tls";
}

TlsIdentity defaultServerIdentity() {
  const auto& s = Settings::current();
  return loadOrCreateIdentity(s.tlsCertificateFile, s.tlsPrivateKeyFile, serverIdentityFolder());
}

FileServer& FileServer::instance() {
  // The initializer runs once, on the first call, so the hook is set a single time. The captured
  // `s` stays valid because the server is never deleted.
  static FileServer* server = [] {
    auto* s = new FileServer();  // lives until the process ends, like its connections
    // The page address reads the port through the configuration's hook.
    setFileServerPortSource([s] { return s->port().get(); });
    return s;
  }();
  return *server;
}

// An empty std::function tests as false and gives way to the default source. The acceptor exists
// from here on but is not opened until start().
FileServer::FileServer(IdentitySource identity)
    : identitySource_(identity ? std::move(identity) : IdentitySource(defaultServerIdentity)),
      impl_(std::make_shared<Impl>(Runtime::instance().core())) {}

FileServer::~FileServer() {
  impl_->stopped = true;
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  impl_->connections->closeAll();
  impl_->startDone.cancel();
}

asio::awaitable<int> FileServer::start() {
  // A loop, not a single wait: if the start in progress fails, the first caller to wake begins a
  // new one, and the others must wait for that.
  while (starting_) {
    auto [ec] = co_await impl_->startDone.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  if (auto p = port_.get()) {
    kLog.info("Already running on port " + std::to_string(*p));
    co_return *p;
  }
  // No co_await lies between the checks above and this line, so no other coroutine on the same
  // loop can slip in and start as well.
  starting_ = true;
  // A timer that was never given an expiry ends a wait at once. This must be set before the first
  // co_await lets other callers reach the wait above.
  impl_->startDone.expires_at(asio::steady_timer::time_point::max());
  std::exception_ptr failure;
  int bound = 0;
  try {
    // Reading or generating the identity blocks (key generation takes a while): off the loop.
    IdentitySource load = identitySource_;
    auto identity = co_await Runtime::instance().onWorker(load);
    auto tls = makeTlsContext(identity);
    // Computed from the certificate loaded into the context, so the pin matches what clients are
    // shown. The context keeps ownership of the pointer.
    const auto pin = spkiPinOf(SSL_CTX_get0_certificate(tls->native_handle()));
    // Built as a local, so a failure in any step below leaves the acceptor in Impl unopened and
    // start() can be called again.
    tcp::acceptor acceptor(impl_->acceptor.get_executor());
    // Port 0 lets the system choose; the real number is known only after bind and is read from
    // local_endpoint().
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    bound = acceptor.local_endpoint().port();
    impl_->acceptor = std::move(acceptor);
    impl_->tls = std::move(tls);
    pin_ = pin;
    certificatePem_ = identity.certificatePem;
  } catch (...) {
    // Kept for later so that the flag is cleared and the waiters are woken after a failure too.
    failure = std::current_exception();
  }
  starting_ = false;
  impl_->startDone.cancel();
  if (failure) {
    kLog.error("Failed to start", failure);
    std::rethrow_exception(failure);
  }
  spawnGuarded(impl_->acceptor.get_executor(), acceptLoop(impl_));
  // Published only once the socket is listening, so an observer can connect straight away. The log
  // line below needs it as well, since it dereferences baseUrl().
  port_.set(bound);
  kLog.success("Started on " + *baseUrl());
  co_return bound;
}

void FileServer::setMaxConnections(std::size_t n) {
  impl_->maxConnections = n;
}

std::size_t FileServer::openConnections() const {
  return impl_->connections->size();
}

std::optional<std::string> FileServer::baseUrl() const {
  if (!port_.get()) return std::nullopt;
  return "https://localhost:" + std::to_string(*port_.get());
}

std::optional<std::string> FileServer::sdkUrl(std::string_view folder, std::string_view filePath) const {
  auto base = baseUrl();
  if (!base) return std::nullopt;
  return *base + "/sdk/" + std::string(folder) + "/" + std::string(filePath);
}

std::optional<std::string> FileServer::downloadedFileUrl(std::string_view relativePath) const {
  auto base = baseUrl();
  if (!base) return std::nullopt;
  return *base + "/downloaded-files/" + std::string(relativePath);
}

std::optional<std::string> FileServer::downloadedFileUrl(std::string_view folder, std::string_view fileName) const {
  return downloadedFileUrl(std::string(folder) + "/" + std::string(fileName));
}

}  // namespace kv::sdk
