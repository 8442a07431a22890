#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

namespace asio = boost::asio;

// An SDK entry as the root screen handles it: its id, and the configuration's own entry, which
// only the services read.
struct SdkHandle {
  std::string id;
  std::shared_ptr<const void> entry;
};

enum class ConfigPhase { loading, running, error };

// What the root screen needs from the services below it. The process's implementation connects
// the real services (ShellServicesImpl); tests give fakes.
class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // Configuration service.
  virtual ConfigPhase configPhase() = 0;
  // Calls `changed` on every change of the phase until the returned handle is dropped.
  virtual std::shared_ptr<void> watchConfigPhase(std::function<void()> changed) = 0;
  virtual bool hasConfig() = 0;
  virtual std::optional<std::string> configErrorText() = 0;
  virtual std::vector<SdkHandle> configSdks() = 0;
  virtual std::optional<SdkHandle> findSdk(const std::string& id) = 0;
  // One entry per dev server of the build variant, in the variant's order.
  virtual std::vector<SdkHandle> devServerSdks() = 0;
  virtual asio::awaitable<void> reinitConfig() = 0;

  // SDK manager.
  virtual asio::awaitable<bool> ensureSdk(SdkHandle sdk) = 0;
  virtual asio::awaitable<void> ensureAllSdks(std::vector<SdkHandle> sdks) = 0;

  // The page address of an SDK on the file server (or its dev server), if there is one.
  virtual std::optional<std::string> pageAddress(const SdkHandle& sdk, const std::optional<std::string>& route,
                                                 const std::optional<std::string>& query) = 0;

  // Completes once the file server's start has ended (bound or failed); never throws.
  virtual asio::awaitable<void> awaitFileServer() = 0;
  // The file server's certificate once it serves; `changed` is called when it starts serving.
  virtual std::optional<std::string> fileServerCertificatePem() = 0;
  virtual std::optional<std::string> fileServerPin() = 0;
  virtual std::shared_ptr<void> watchFileServer(std::function<void()> changed) = 0;

  // Payment outcome of a final redirect address.
  virtual std::string outcomeFromRedirect(const std::string& address) = 0;
  // GET without following redirects; the answer's location, or none (failures are logged).
  virtual asio::awaitable<std::optional<std::string>> finalizePaymentCallback(std::string address) = 0;

  // Log sharing and the log sink.
  virtual asio::awaitable<bool> shareLogs() = 0;
  virtual std::optional<std::string> sharedLogsArchive() = 0;
  virtual void flushLogs() = 0;
};

}  // namespace kv
