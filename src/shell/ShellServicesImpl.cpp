// The parts of the root screen's services that need no configuration: the file server, the
// payment outcome rules and the callback finalisation, and log sharing.
#include "shell/ShellServicesImpl.h"

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "logging/file/LogFileSink.h"
#include "logging/file/LogSharing.h"
#include "payment/OutcomeFromRedirect.h"
#include "payment/PaymentRedirect.h"
#include "sdk/FileServer.h"

namespace kv {

namespace {
constexpr Logger kLog{tags::AppShell};
}  // namespace

asio::awaitable<void> ShellServicesImpl::awaitFileServer() {
  try {
    // Joins the start in progress, or gives the port at once.
    co_await sdk::FileServer::instance().start();
  } catch (const std::exception&) {
    // Logged by the file server; the page address then falls back as it does without a port.
  }
}

std::optional<std::string> ShellServicesImpl::fileServerCertificatePem() {
  return sdk::FileServer::instance().certificatePem();
}

std::optional<std::string> ShellServicesImpl::fileServerPin() {
  return sdk::FileServer::instance().spkiPin();
}

std::shared_ptr<void> ShellServicesImpl::watchFileServer(std::function<void()> changed) {
  using Sub = Observable<std::optional<int>>::Subscription;
  return std::make_shared<Sub>(
      sdk::FileServer::instance().port().subscribe([changed](const std::optional<int>&) { changed(); }));
}

std::string ShellServicesImpl::outcomeFromRedirect(const std::string& address) {
  return payment::outcomeFromRedirect(address);
}

asio::awaitable<std::optional<std::string>> ShellServicesImpl::finalizePaymentCallback(std::string address) {
  co_return co_await payment::finalizePaymentCallback(std::move(address));
}

asio::awaitable<bool> ShellServicesImpl::shareLogs() {
  co_return co_await kv::shareLogs();
}

std::optional<std::string> ShellServicesImpl::sharedLogsArchive() {
  try {
    return logArchivePath().string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ShellServicesImpl::flushLogs() {
  spawnGuarded(Runtime::instance().core(), LogFileSink::instance().flush());
}

}  // namespace kv
