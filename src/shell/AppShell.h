#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/Observable.h"
#include "core/Timer.h"
#include "payment/PaymentRedirect.h"
#include "platform/Ports.h"
#include "shell/LoadingOverlay.h"
#include "shell/ShareLogsControl.h"
#include "shell/ShellServices.h"

namespace kv {

namespace bridge {
struct BridgeContext;
}

enum class ShellPhase { loadingConfig, downloadingSdks, running, error };

using payment::kCheckoutFailedMarker;
using payment::kOrderConfirmationMarker;
using payment::kPaymentCallbackMarker;

// The root screen: owns the web view, the loading overlay and the error screen, boots the shell,
// loads SDK pages and watches each load with its two time limits. Lives on the core loop; every
// state change is one update followed by a redraw through the Ui port.
class AppShell {
 public:
  explicit AppShell(ShellServices& services);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // Draws the first frame and starts _boot() without awaiting it.
  void start();

  asio::awaitable<void> boot();
  void loadSdk(const SdkHandle& entry, std::optional<std::string> route = std::nullopt,
               std::optional<std::string> query = std::nullopt);
  void onReady();
  void onError(const std::string& text);
  void navigate(const nlohmann::ordered_json& map);
  void goHome(std::optional<std::string> reason);
  void retry();
  // The page's bundles were rebuilt (kvctl dev): fetch them again and reload the page on screen.
  void reloadFromSource();
  asio::awaitable<void> handlePaymentRedirect(std::string address);
  void setBackgroundColor(std::optional<std::uint32_t> argb);

  // Web view host callbacks.
  void onWebViewCreated(std::shared_ptr<platform::WebViewController> controller);
  void onPageFinished(const std::optional<std::string>& url);
  void onLoadError(const platform::LoadError& error);
  void onConsole(platform::ConsoleLevel level, const std::string& text);
  bool onNavigation(const platform::NavigationRequest& request);
  void onBackRequested();
  void onWebProcessEnded(platform::WebProcessEnd end);
  void pressShareLogs(platform::ShareLogsSite site);

  bool mounted() const { return life_->mounted; }
  ShellPhase phase() const { return phase_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  bool sdkReady() const { return sdkReady_; }
  bool pageLoaded() const { return pageLoaded_; }
  bool overlayDone() const { return overlayDone_; }
  bool booting() const { return booting_; }
  bool webViewReady() const { return webViewReady_; }
  bool webViewShown() const { return webViewShown_; }
  const std::optional<std::string>& pendingUrl() const { return pendingUrl_; }
  const std::shared_ptr<platform::Environment>& environment() const { return environment_; }
  const LoadingOverlay* overlay() const { return overlay_.get(); }
  const std::shared_ptr<bridge::BridgeContext>& bridgeContext() const { return bridgeContext_; }
  static const platform::WebViewSettings& webViewSettings();

  static constexpr std::chrono::seconds kPageLoadLimit{60};
  static constexpr std::chrono::seconds kReadyLimit{15};
  static constexpr std::chrono::seconds kConfigWait{30};
  // A web process that ends again this soon after the page was restarted for the last one ends on
  // the error screen instead: the page would only take the next one down too.
  static constexpr std::chrono::seconds kWebProcessRestartWindow{30};
  static constexpr const char* kWebViewDataFolder = "av5t6v9we43";

 private:
  struct Life {
    bool mounted = true;
  };

  asio::awaitable<void> bootBody(std::shared_ptr<Life> life);
  asio::awaitable<bool> createEnvironment();
  void trustFileServer();
  asio::awaitable<void> waitForConfig(std::shared_ptr<Life> life);
  void showError(std::string text);
  void startPage(const std::string& url);
  void startPageLoadTimer();
  void startReadyTimer();
  void redraw();
  void createWebView();
  void closeWebView();
  void waitForReloadSignal();

  ShellServices& services_;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();

  ShellPhase phase_ = ShellPhase::loadingConfig;
  std::optional<std::string> errorMessage_;
  std::shared_ptr<bridge::BridgeContext> bridgeContext_;
  std::shared_ptr<platform::WebViewController> webViewController_;
  bool webViewReady_ = false;
  std::optional<std::string> pendingUrl_;
  Timer readyTimer_;
  Timer pageLoadTimer_;
  bool sdkReady_ = false;
  std::optional<std::uint32_t> backgroundColor_;
  bool overlayDone_ = false;
  bool pageLoaded_ = false;
  std::shared_ptr<platform::Environment> environment_;
  bool booting_ = false;
  bool webViewShown_ = false;
  // The address of the last SDK page asked for, and when a web process ending last restarted it.
  std::optional<std::string> sdkUrl_;
  std::optional<MonoTime> lastPageRestart_;

  // The web view currently on screen; callbacks of an earlier one are ignored.
  std::uint64_t viewGeneration_ = 0;
  bool viewPresent_ = false;
  std::shared_ptr<platform::WebViewController> viewController_;
  std::unique_ptr<LoadingOverlay> overlay_;
  std::uint64_t overlayGeneration_ = 0;
  std::unique_ptr<ShareLogsControl> overlayShare_;
  ShareLogsControl errorShare_;
  std::shared_ptr<void> fileServerWatch_;
  bool fileServerTrusted_ = false;
  Observable<bool>::Subscription servicesReadyWatch_;
  // The SDK and route on screen, for a reload from source.
  std::optional<SdkHandle> currentSdk_;
  std::optional<std::string> currentRoute_;
  std::unique_ptr<asio::signal_set> reloadSignal_;
  bool reloading_ = false;
  bool reloadPending_ = false;
};

}  // namespace kv
