#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/Timer.h"
#include "shell/ShellServices.h"

namespace kv::test {

// Scriptable stand-ins for the services below the root screen.
class FakeShellServices : public ShellServices {
 public:
  static SdkHandle sdk(const std::string& id) { return {id, nullptr}; }

  ConfigPhase configPhase() override { return phase; }
  std::shared_ptr<void> watchConfigPhase(std::function<void()> changed) override {
    auto holder = std::make_shared<std::function<void()>>(std::move(changed));
    phaseWatcher = holder;
    return holder;
  }
  void setPhase(ConfigPhase p) {
    phase = p;
    if (auto w = phaseWatcher.lock()) (*w)();
  }
  bool hasConfig() override { return config; }
  std::optional<std::string> configErrorText() override { return errorText; }
  std::vector<SdkHandle> configSdks() override { return sdks; }
  std::optional<SdkHandle> findSdk(const std::string& id) override {
    for (const auto& s : sdks)
      if (s.id == id) return s;
    return std::nullopt;
  }
  std::vector<SdkHandle> devServerSdks() override { return devServers; }
  asio::awaitable<void> reinitConfig() override {
    ++reinits;
    co_return;
  }
  asio::awaitable<bool> ensureSdk(SdkHandle s) override {
    ensured.push_back(s.id);
    co_return ensureResult;
  }
  asio::awaitable<void> ensureAllSdks(std::vector<SdkHandle> list) override {
    std::string ids;
    for (const auto& s : list) ids += s.id + ",";
    ensuredAll.push_back(ids);
    co_return;
  }
  std::optional<std::string> pageAddress(const SdkHandle& s, const std::optional<std::string>& route,
                                         const std::optional<std::string>& query) override {
    if (s.id == "noaddress") return std::nullopt;
    return "https://localhost:4443/sdk/" + s.id + "/index.html" + (query ? "?" + *query : "") +
           (route ? "#" + *route : "");
  }
  asio::awaitable<void> awaitFileServer() override {
    ++serverWaits;
    co_return;
  }
  std::optional<std::string> fileServerCertificatePem() override { return pem; }
  std::optional<std::string> fileServerPin() override { return pin; }
  std::shared_ptr<void> watchFileServer(std::function<void()> changed) override {
    auto holder = std::make_shared<std::function<void()>>(std::move(changed));
    serverWatcher = holder;
    return holder;
  }
  std::string outcomeFromRedirect(const std::string& address) override { return "outcome(" + address + ")"; }
  asio::awaitable<std::optional<std::string>> finalizePaymentCallback(std::string address) override {
    finalized.push_back(address);
    co_return location;
  }
  asio::awaitable<bool> shareLogs() override {
    ++shares;
    if (shareDelay > Duration::zero()) co_await sleepFor(shareDelay);
    if (shareError) throw Error(*shareError);
    co_return shareResult;
  }
  std::optional<std::string> sharedLogsArchive() override { return "/tmp/x/logs.zip"; }
  void flushLogs() override { ++flushes; }

  ConfigPhase phase = ConfigPhase::running;
  std::weak_ptr<std::function<void()>> phaseWatcher;
  bool config = true;
  std::optional<std::string> errorText;
  std::vector<SdkHandle> sdks{sdk("first"), sdk("second")};
  std::vector<SdkHandle> devServers;
  int reinits = 0;
  bool ensureResult = true;
  std::vector<std::string> ensured;
  std::vector<std::string> ensuredAll;
  std::optional<std::string> pem;
  std::optional<std::string> pin;
  std::weak_ptr<std::function<void()>> serverWatcher;
  std::optional<std::string> location;
  std::vector<std::string> finalized;
  int shares = 0;
  Duration shareDelay{};
  std::optional<std::string> shareError;
  bool shareResult = true;
  int flushes = 0;
  int serverWaits = 0;
};

}  // namespace kv::test
