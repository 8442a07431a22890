#pragma once
#include "shell/ShellServices.h"

namespace kv {

// The root screen's services in the running application: the configuration service and build
// variant, the SDK manager, the file server, the payment outcome rules and log sharing.
class ShellServicesImpl : public ShellServices {
 public:
  ConfigPhase configPhase() override;
  std::shared_ptr<void> watchConfigPhase(std::function<void()> changed) override;
  bool hasConfig() override;
  std::optional<std::string> configErrorText() override;
  std::vector<SdkHandle> configSdks() override;
  std::optional<SdkHandle> findSdk(const std::string& id) override;
  std::vector<SdkHandle> devServerSdks() override;
  asio::awaitable<void> reinitConfig() override;
  asio::awaitable<bool> ensureSdk(SdkHandle sdk) override;
  asio::awaitable<void> ensureAllSdks(std::vector<SdkHandle> sdks) override;
  std::optional<std::string> pageAddress(const SdkHandle& sdk, const std::optional<std::string>& route,
                                         const std::optional<std::string>& query) override;
  asio::awaitable<void> awaitFileServer() override;
  std::optional<std::string> fileServerCertificatePem() override;
  std::optional<std::string> fileServerPin() override;
  std::shared_ptr<void> watchFileServer(std::function<void()> changed) override;
  std::string outcomeFromRedirect(const std::string& address) override;
  asio::awaitable<std::optional<std::string>> finalizePaymentCallback(std::string address) override;
  asio::awaitable<bool> shareLogs() override;
  std::optional<std::string> sharedLogsArchive() override;
  void flushLogs() override;
};

}  // namespace kv
