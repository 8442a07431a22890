#include "shell/AppShell.h"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/BridgeContext.h"
#include "bridge/Dispatcher.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "payment/PaymentFlow.h"
#include "sdk/AccessSecret.h"
#include "shell/ErrorTexts.h"
#include "shell/ServicesReady.h"

namespace kv {

namespace {

constexpr Logger kLog{tags::AppShell};

}  // namespace

const platform::WebViewSettings& AppShell::webViewSettings() {
  static const platform::WebViewSettings settings = [] {
    platform::WebViewSettings s;
    s.interceptMainFrameContaining = {kPaymentCallbackMarker, kOrderConfirmationMarker, kCheckoutFailedMarker};
    return s;
  }();
  return settings;
}

AppShell::AppShell(ShellServices& services)
    : services_(services),
      readyTimer_(Runtime::instance().core()),
      pageLoadTimer_(Runtime::instance().core()),
      errorShare_(
          [this] { redraw(); },
          [](std::string text) { platform::ui().showToast(std::move(text), ShareLogsControl::kToastDuration); }) {
  servicesReadyWatch_ = servicesReady().subscribe([this](const bool&) { redraw(); });
  fileServerWatch_ = services_.watchFileServer([this] { trustFileServer(); });
}

AppShell::~AppShell() {
  life_->mounted = false;
  readyTimer_.cancel();
  pageLoadTimer_.cancel();
  overlay_.reset();
  closeWebView();
  if (environment_) {
    if (auto* engine = platform::ports().webEngine) {
      spawnGuarded(Runtime::instance().core(), engine->disposeEnvironment(std::move(environment_)));
    }
  }
  services_.flushLogs();
}

void AppShell::start() {
  auto life = life_;
  platform::ui().setRootActions({
      [this, life] {
        Runtime::instance().postToCore([this, life] {
          if (life->mounted) retry();
        });
      },
      [this, life](platform::ShareLogsSite site) {
        Runtime::instance().postToCore([this, life, site] {
          if (life->mounted) pressShareLogs(site);
        });
      },
  });
  redraw();
  spawnGuarded(Runtime::instance().core(), boot());
}

// ---- drawing -------------------------------------------------------------------------------

void AppShell::redraw() {
  if (!life_->mounted) return;
  platform::RootScreenState s;
  s.webViewShown = webViewShown_ && phase_ != ShellPhase::error;
  const bool overlayShown = phase_ != ShellPhase::error && !overlayDone_;
  if (overlayShown) {
    if (!overlay_) {
      auto life = life_;
      // Each overlay has a "Share logs" of its own: an older one's press never shows here.
      overlayShare_ = std::make_unique<ShareLogsControl>(
          [this] { redraw(); },
          [](std::string text) { platform::ui().showToast(std::move(text), ShareLogsControl::kToastDuration); });
      overlay_ = std::make_unique<LoadingOverlay>(
          ++overlayGeneration_, sdkReady_, servicesReady().get(), [this] { redraw(); },
          [this, life] {
            if (!life->mounted) return;
            kLog.debug("Loading overlay faded out");
            overlayDone_ = true;
            redraw();
          });
    } else {
      overlay_->update(sdkReady_, servicesReady().get());
    }
  } else {
    overlay_.reset();
    overlayShare_.reset();
  }
  if (overlay_) {
    s.overlay = overlay_->state();
    s.overlay->shareBusy = overlayShare_->busy();
  }
  if (phase_ == ShellPhase::error) s.error = platform::ErrorScreenState{errorMessage_, errorShare_.busy()};
  s.backgroundColor = backgroundColor_;
  platform::ui().renderRoot(std::move(s));

  if (webViewShown_ && phase_ != ShellPhase::error) {
    if (!viewPresent_) createWebView();
  } else if (viewPresent_) {
    closeWebView();
  }
}

void AppShell::setBackgroundColor(std::optional<std::uint32_t> argb) {
  if (backgroundColor_ == argb) return;
  backgroundColor_ = argb;
  redraw();
}

// ---- web view ------------------------------------------------------------------------------

void AppShell::createWebView() {
  auto* views = platform::ports().webViews;
  if (!views || !environment_) return;
  viewPresent_ = true;
  const auto generation = ++viewGeneration_;
  auto life = life_;
  // Callbacks of a web view that has since left the screen change nothing.
  auto current = [this, life, generation] { return life->mounted && viewGeneration_ == generation && viewPresent_; };
  platform::WebViewCallbacks cb;
  cb.created = [this, life, generation](std::shared_ptr<platform::WebViewController> controller) {
    if (!life->mounted || viewGeneration_ != generation || !viewPresent_) {
      controller->close();
      return;
    }
    viewController_ = controller;
    onWebViewCreated(std::move(controller));
  };
  cb.pageFinished = [this, current](std::optional<std::string> url) {
    if (current()) onPageFinished(url);
  };
  cb.loadError = [this, current](const platform::LoadError& e) {
    if (current()) onLoadError(e);
  };
  cb.console = [this, current](platform::ConsoleLevel level, const std::string& text) {
    if (current()) onConsole(level, text);
  };
  cb.navigation = [this, current](const platform::NavigationRequest& r) { return current() ? onNavigation(r) : true; };
  cb.backRequested = [this, current] {
    if (current()) onBackRequested();
  };
  views->createWebView(environment_, webViewSettings(), "about:blank", std::move(cb));
}

void AppShell::closeWebView() {
  viewPresent_ = false;
  ++viewGeneration_;
  if (viewController_) std::exchange(viewController_, nullptr)->close();
}

void AppShell::onWebViewCreated(std::shared_ptr<platform::WebViewController> controller) {
  webViewController_ = controller;
  if (!life_->mounted) return;
  webViewReady_ = true;
  auto context = bridge::makeBridgeContext(controller);
  auto life = life_;
  context->navigate = [this, life](nlohmann::ordered_json map) {
    if (life->mounted) navigate(map);
  };
  context->goHome = [this, life](std::optional<std::string> reason) {
    if (life->mounted) goHome(std::move(reason));
  };
  context->onReady = [this, life] {
    if (life->mounted) onReady();
  };
  context->onError = [this, life](std::string text) {
    if (life->mounted) onError(text);
  };
  context->shellMounted = [life] { return life->mounted; };
  context->setBackgroundColor = [this, life](std::uint32_t argb) {
    if (life->mounted) setBackgroundColor(argb);
  };
  context->openPaymentPage = [this](bridge::PaymentPageRequest r) {
    return payment::openPaymentPage({std::move(r.url), std::move(r.title), std::move(r.initScript), environment_});
  };
  bridgeContext_ = context;
  bridge::registerAppBridge(context);
  if (pendingUrl_) {
    controller->loadUrl(*pendingUrl_);
    pendingUrl_.reset();
    startPageLoadTimer();
  }
}

void AppShell::onPageFinished(const std::optional<std::string>& url) {
  if (url && *url == "about:blank") return;
  pageLoadTimer_.cancel();
  if (!pageLoaded_ && life_->mounted) {
    pageLoaded_ = true;
    if (!sdkReady_) startReadyTimer();
  }
}

void AppShell::onLoadError(const platform::LoadError& error) {
  kLog.error("WebView error " + std::string(error.mainFrame ? "[main]" : "[iframe]") + ": " + error.type + " (" +
             oneLine(error.description) + ") url=" + oneLine(error.url));
  if (!error.mainFrame || error.url == "about:blank" || !life_->mounted) return;
  pageLoadTimer_.cancel();
  readyTimer_.cancel();
  showError(kRestartErrorText);
}

void AppShell::onConsole(platform::ConsoleLevel level, const std::string& text) {
  const std::string line = "SDK: " + oneLine(text);
  switch (level) {
    case platform::ConsoleLevel::error:
      kLog.error(line);
      break;
    case platform::ConsoleLevel::warn:
      kLog.warn(line);
      break;
    default:
      kLog.debug(line);
  }
}

bool AppShell::onNavigation(const platform::NavigationRequest& request) {
  if (request.mainFrame && payment::isPaymentRedirect(request.url)) {
    kLog.info("Intercepted payment redirect, handling in-app: " + oneLine(request.url));
    spawnGuarded(Runtime::instance().core(), handlePaymentRedirect(request.url));
    return false;
  }
  return true;
}

void AppShell::onBackRequested() {
  if (!webViewController_) return;
  kLog.debug("Back button: notifying JS");
  webViewController_->evaluate("if(window.__appNavBackPressed) window.__appNavBackPressed();");
}

// ---- page loading --------------------------------------------------------------------------

void AppShell::loadSdk(const SdkHandle& entry, std::optional<std::string> route, std::optional<std::string> query) {
  const auto url = services_.pageAddress(entry, route, query);
  if (!url) {
    kLog.error("No URL for SDK " + entry.id);
    showError(kRestartErrorText);
    return;
  }
  sdkReady_ = false;
  overlayDone_ = false;
  pageLoaded_ = false;
  phase_ = ShellPhase::running;
  redraw();
  if (webViewReady_ && webViewController_) {
    webViewController_->loadUrl(*url);
    startPageLoadTimer();
  } else {
    pendingUrl_ = url;
  }
}

void AppShell::startPageLoadTimer() {
  pageLoadTimer_.cancel();
  readyTimer_.cancel();
  auto life = life_;
  pageLoadTimer_.start(kPageLoadLimit, [this, life] {
    if (!life->mounted || pageLoaded_ || sdkReady_) return;
    kLog.error("PAGE LOAD TIMED OUT after 60s (dev server down or network unreachable?)");
    showError(kRestartErrorText);
  });
}

void AppShell::startReadyTimer() {
  readyTimer_.cancel();
  auto life = life_;
  readyTimer_.start(kReadyLimit, [this, life] {
    if (!life->mounted || sdkReady_) return;
    kLog.error("SDK TIMED OUT after 15s — no READY received (check the JS console output above for errors)");
    showError(kRestartErrorText);
  });
}

void AppShell::showError(std::string text) {
  phase_ = ShellPhase::error;
  errorMessage_ = std::move(text);
  redraw();
}

void AppShell::onReady() {
  pageLoadTimer_.cancel();
  readyTimer_.cancel();
  if (!life_->mounted) return;
  sdkReady_ = true;
  redraw();
}

void AppShell::onError(const std::string& text) {
  kLog.error("SDK error", text);
}

void AppShell::goHome(std::optional<std::string>) {
  if (!services_.hasConfig()) return;
  const auto sdks = services_.configSdks();
  if (!sdks.empty()) loadSdk(sdks.front());
}

void AppShell::navigate(const nlohmann::ordered_json& map) {
  auto textMember = [&map](const char* key) -> std::optional<std::string> {
    if (!map.is_object() || !map.contains(key) || map[key].is_null()) return std::nullopt;
    if (!map[key].is_string()) throw Error(std::string(key) + " must be a text");
    return map[key].get<std::string>();
  };
  const auto route = textMember("route");
  const auto sdkId = textMember("sdkId");
  if ((!route && !sdkId) || !services_.hasConfig()) return;
  std::optional<SdkHandle> entry;
  if (sdkId) entry = services_.findSdk(*sdkId);
  if (!entry) {
    const auto sdks = services_.configSdks();
    if (sdks.empty()) return;
    entry = sdks.front();
  }
  loadSdk(*entry, route);
}

asio::awaitable<void> AppShell::handlePaymentRedirect(std::string address) {
  auto life = life_;
  payment::RedirectRules rules;
  rules.finalizeCallback = [this](std::string a) { return services_.finalizePaymentCallback(std::move(a)); };
  rules.outcome = [this](const std::string& a) { return services_.outcomeFromRedirect(a); };
  const auto query = co_await payment::redirectQuery(std::move(address), std::move(rules));
  if (!life->mounted) co_return;
  const auto sdks = services_.configSdks();
  if (!sdks.empty()) {
    loadSdk(sdks.front(), std::nullopt, query);
  } else if (webViewController_) {
    webViewController_->reload();
  }
}

void AppShell::retry() {
  auto work = [](AppShell* self, std::shared_ptr<Life> life) -> asio::awaitable<void> {
    co_await self->services_.reinitConfig();
    if (!life->mounted) co_return;
    co_await self->boot();
  };
  spawnGuarded(Runtime::instance().core(), work(this, life_));
}

void AppShell::pressShareLogs(platform::ShareLogsSite site) {
  if (site == platform::ShareLogsSite::overlay && !overlayShare_) return;
  auto& control = site == platform::ShareLogsSite::overlay ? *overlayShare_ : errorShare_;
  ShellServices* services = &services_;
  control.press([services]() { return services->shareLogs(); },
                [services] {
                  if (auto archive = services->sharedLogsArchive()) platform::ui().showInFileManager(*archive);
                });
}

// ---- environment ---------------------------------------------------------------------------

asio::awaitable<bool> AppShell::createEnvironment() {
  if (environment_) co_return true;
  try {
    auto* engine = platform::ports().webEngine;
    if (!engine) throw StateError("No WebEngine port installed");
    const auto folder = platform::paths().applicationSupportDir() / kWebViewDataFolder;
    platform::EnvironmentSettings settings;
    settings.userDataFolder = folder;
    settings.exclusiveUserDataFolder = true;
    settings.localhostCookieName = sdk::access::kCookieName;
    settings.localhostCookieValue = sdk::access::token();
    kLog.info("WebView2 user data folder: " + folder.string());
    auto life = life_;
    auto env = co_await engine->createEnvironment(settings);
    if (!life->mounted) co_return false;
    environment_ = std::move(env);
    fileServerTrusted_ = false;
    trustFileServer();
    co_return true;
  } catch (const std::exception& e) {
    kLog.error("Failed to create WebView2 environment", e);
    co_return false;
  }
}

void AppShell::trustFileServer() {
  if (!environment_ || fileServerTrusted_) return;
  const auto pem = services_.fileServerCertificatePem();
  const auto pin = services_.fileServerPin();
  if (!pem || !pin) return;
  fileServerTrusted_ = true;
  // The engine has no pin list: the file server's own certificate is trusted for localhost.
  kLog.info("WebView2 browser arguments: --disable-web-security --ignore-certificate-errors-spki-list=" + *pin);
  if (auto* engine = platform::ports().webEngine) engine->trustLocalhostCertificate(environment_, *pem);
}

// ---- boot ----------------------------------------------------------------------------------

asio::awaitable<void> AppShell::boot() {
  if (booting_) {
    kLog.warn("_boot() already running — ignoring re-entrant call");
    co_return;
  }
  booting_ = true;
  auto life = life_;
  try {
    co_await bootBody(life);
  } catch (...) {
    if (life->mounted) booting_ = false;
    throw;
  }
  if (life->mounted) booting_ = false;
}

asio::awaitable<void> AppShell::waitForConfig(std::shared_ptr<Life> life) {
  if (services_.configPhase() != ConfigPhase::loading) co_return;
  // Released by the first change of the phase or by the time limit, whichever comes first.
  struct Wait {
    std::function<void()> resume;
    void release() {
      if (auto r = std::exchange(resume, nullptr)) r();
    }
  };
  auto wait = std::make_shared<Wait>();
  Timer limit(Runtime::instance().core());
  std::shared_ptr<void> watch;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        wait->resume = [h] {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h] { (*h)(); });
        };
        watch = services_.watchConfigPhase([wait] { wait->release(); });
        limit.start(kConfigWait, [wait] { wait->release(); });
      },
      asio::use_awaitable);
  (void)life;
}

asio::awaitable<void> AppShell::bootBody(std::shared_ptr<Life> life) {
  kLog.section("_boot()");
  // A web view still on screen (a second retry after the first boot finished) stays ready: only
  // its own creation would load a parked address, and it will not be created again.
  if (!viewPresent_) {
    webViewReady_ = false;
    webViewController_.reset();
  }
  pendingUrl_.reset();
  phase_ = ShellPhase::loadingConfig;
  errorMessage_.reset();
  sdkReady_ = false;
  overlayDone_ = false;
  redraw();

  const std::string version = platform::system().osVersionText();
  const auto build = platform::system().isWindows() ? windowsBuildOf(version) : std::nullopt;
  if (build && *build < kMinimumWindowsBuild) {
    kLog.error("Unsupported Windows build " + std::to_string(*build) + " (< " + std::to_string(kMinimumWindowsBuild) +
               "): " + version);
    showError(windowsBuildText(*build));
    co_return;
  }

  // No environment integrity checks exist on this platform: they find nothing.
  const bool created = co_await createEnvironment();
  if (!life->mounted) co_return;
  if (!created) {
    showError(kRestartErrorText);
    co_return;
  }

  if (!webViewShown_) {
    webViewShown_ = true;
    redraw();
  }

  co_await waitForConfig(life);
  if (!life->mounted) co_return;

  if (services_.configPhase() == ConfigPhase::error || !services_.hasConfig()) {
    kLog.error("GlobalState failed or config is null");
    showError(services_.configErrorText().value_or("Failed to load configuration"));
    co_return;
  }

  const auto documentSdks = services_.configSdks();
  const auto devServers = services_.devServerSdks();
  const auto& chosen = documentSdks.empty() && !devServers.empty() ? devServers : documentSdks;
  if (chosen.empty()) {
    kLog.error("No SDKs in config");
    showError(kRestartErrorText);
    co_return;
  }
  const SdkHandle first = chosen.front();
  if (devServers.empty()) {
    phase_ = ShellPhase::downloadingSdks;
    const bool ready = co_await services_.ensureSdk(first);
    if (!life->mounted) co_return;
    if (!ready) {
      kLog.error("Failed to download SDK: " + first.id);
      showError(kConnectionErrorText);
      co_return;
    }
  }
  if (!documentSdks.empty()) spawnGuarded(Runtime::instance().core(), services_.ensureAllSdks(documentSdks));
  // The page is served by the file server: a start still in progress (a first run generates its
  // key) is waited for, so the address does not fall back to the CDN for want of a port.
  co_await services_.awaitFileServer();
  if (!life->mounted) co_return;
  loadSdk(first);
}

}  // namespace kv
