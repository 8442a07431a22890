/*
 * Drives the root screen from a few state fields: methods change the phase, the readiness flags or
 * the colour, and redraw() derives from them what is rendered and whether the overlay and web view
 * exist. loadSdk() resolves an address and startPage() hands it to the web view or parks it; the
 * load then ends with onReady() or with a time limit that leads to the error screen. Timers,
 * posted actions and coroutines hold a copy of life_ and check it before touching the shell, which
 * may be gone by then.
 */
#include "shell/AppShell.h"

#include <csignal>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "payment/PaymentFlow.h"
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
  // Cleared first: work that still holds life_ finds the shell gone, and a redraw() during the
  // teardown returns at once.
  life_->mounted = false;
  if (reloadSignal_) reloadSignal_->cancel();
  readyTimer_.cancel();
  pageLoadTimer_.cancel();
  overlay_.reset();
  closeWebView();
  if (environment_) {
    if (auto* engine = platform::ports().webEngine) {
      // A destructor cannot await, so the disposal runs on the core loop by itself and takes over
      // the shell's reference to the environment.
      spawnGuarded(Runtime::instance().core(), engine->disposeEnvironment(std::move(environment_)));
    }
  }
  services_.flushLogs();
}

void AppShell::start() {
  auto life = life_;
  // The actions only post to the core loop, where the shell's state lives. The mounted check runs
  // inside the posted work, since the shell may be destroyed between the press and its turn.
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
  if (Settings::current().devReload) waitForReloadSignal();
  spawnGuarded(Runtime::instance().core(), boot());
}

// SIGUSR1 belongs to the JavaScript engine's garbage collector.
void AppShell::waitForReloadSignal() {
  // The signal set is created once and reused, because this method calls itself again after each
  // signal: one async_wait delivers one signal. Cancelling the set in the destructor completes the
  // wait with an error, which ends the chain.
  if (!reloadSignal_) reloadSignal_ = std::make_unique<asio::signal_set>(Runtime::instance().core(), SIGUSR2);
  auto life = life_;
  reloadSignal_->async_wait([this, life](const boost::system::error_code& ec, int) {
    if (ec || !life->mounted) return;
    reloadFromSource();
    waitForReloadSignal();
  });
}

void AppShell::reloadFromSource() {
  kLog.info("Reloading the SDKs from their source");
  // Without a page on screen (no configuration yet, an error screen) the retry path starts over.
  if (booting_) return;
  if (phase_ == ShellPhase::error || !currentSdk_ || !services_.hasConfig()) {
    retry();
    return;
  }
  // A request while bundles are fetched is served by one more round: two rounds at once would
  // unpack the same bundle into the same folder.
  if (reloading_) {
    reloadPending_ = true;
    return;
  }
  reloading_ = true;
  // The shell and life_ are passed as parameters, not captured: a coroutine keeps its parameters
  // in its own frame, while captures would die with this lambda when the method returns.
  auto work = [](AppShell* self, std::shared_ptr<Life> life) -> asio::awaitable<void> {
    do {
      // Cleared before the list is read, so a request that arrives during the fetch sets it again
      // and causes another round. Three requests during one round still cost just one more.
      self->reloadPending_ = false;
      auto sdks = self->services_.configSdks();
      co_await self->services_.ensureAllSdks(std::move(sdks));
      if (!life->mounted) co_return;
    } while (self->reloadPending_);
    self->reloading_ = false;
    if (!self->currentSdk_) co_return;
    // A copy, because loadSdk() assigns its argument to currentSdk_. The route is kept, but a
    // query from the earlier load is not repeated.
    const SdkHandle entry = *self->currentSdk_;
    self->loadSdk(entry, self->currentRoute_);
  };
  spawnGuarded(Runtime::instance().core(), work(this, life_));
}

// ---- drawing -------------------------------------------------------------------------------

void AppShell::redraw() {
  // The overlay lives from the start of a load until its fade-out callback sets overlayDone_, or
  // until an error. The web view is likewise created and closed here, after rendering, by
  // comparing the wanted state with viewPresent_; the error phase closes it even though
  // webViewShown_ stays true, so leaving that phase creates a new one.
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
      // An overlay already on screen is updated, not rebuilt, so it keeps its generation and its
      // share control.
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

// ---- page loading --------------------------------------------------------------------------

void AppShell::loadSdk(const SdkHandle& entry, std::optional<std::string> route, std::optional<std::string> query) {
  const auto url = services_.pageAddress(entry, route, query);
  if (!url) {
    kLog.error("No URL for SDK " + entry.id);
    showError(kRestartErrorText);
    return;
  }
  // Remembered only once an address exists, so a failed lookup leaves the previous SDK and route
  // in place.
  sdkUrl_ = url;
  currentSdk_ = entry;
  currentRoute_ = route;
  startPage(*url);
}

// A page load as at start: the overlay shows until the page is ready, under both time limits.
void AppShell::startPage(const std::string& url) {
  // The flags and the phase are reset before redraw(), which then brings back the overlay and,
  // after an error, the web view.
  sdkReady_ = false;
  overlayDone_ = false;
  pageLoaded_ = false;
  phase_ = ShellPhase::running;
  redraw();
  if (webViewReady_ && webViewController_) {
    webViewController_->loadUrl(url);
    startPageLoadTimer();
  } else {
    // Without a ready web view the address is parked, and no page load limit starts here.
    pendingUrl_ = url;
  }
}

void AppShell::startPageLoadTimer() {
  // Both timers stop, so a limit left from the previous page cannot fail the new one.
  pageLoadTimer_.cancel();
  readyTimer_.cancel();
  auto life = life_;
  pageLoadTimer_.start(kPageLoadLimit, [this, life] {
    // Either sign of life is enough: a page that has finished loading or has reported ready is
    // past this limit.
    if (!life->mounted || pageLoaded_ || sdkReady_) return;
    kLog.error("PAGE LOAD TIMED OUT after 60s (dev server down or network unreachable?)");
    showError(kRestartErrorText);
  });
}

void AppShell::startReadyTimer() {
  readyTimer_.cancel();
  auto life = life_;
  readyTimer_.start(kReadyLimit, [this, life] {
    // Unlike the page load limit, a finished page load does not satisfy this one; only onReady()
    // does.
    if (!life->mounted || sdkReady_) return;
    kLog.error("SDK TIMED OUT after 15s — no READY received (check the JS console output above for errors)");
    showError(kRestartErrorText);
  });
}

void AppShell::showError(std::string text) {
  // Once past the error screen, a web process ending restarts the page again.
  lastPageRestart_.reset();
  phase_ = ShellPhase::error;
  errorMessage_ = std::move(text);
  redraw();
}

void AppShell::onReady() {
  pageLoadTimer_.cancel();
  readyTimer_.cancel();
  if (!life_->mounted) return;
  // redraw() passes this on to the overlay, which stays until its own fade-out callback has run.
  sdkReady_ = true;
  redraw();
}

void AppShell::onError(const std::string& text) {
  kLog.error("SDK error", text);
}

// Opens the first configured SDK without a route or query; the given reason is not used.
void AppShell::goHome(std::optional<std::string>) {
  if (!services_.hasConfig()) return;
  const auto sdks = services_.configSdks();
  if (!sdks.empty()) loadSdk(sdks.front());
}

void AppShell::navigate(const nlohmann::ordered_json& map) {
  auto textMember = [&map](const char* key) -> std::optional<std::string> {
    // The key is looked up before it is indexed, because indexing a const JSON object with a
    // missing key is undefined behaviour. A null member counts as absent, while any other non-text
    // value throws.
    if (!map.is_object() || !map.contains(key) || map[key].is_null()) return std::nullopt;
    if (!map[key].is_string()) throw Error(std::string(key) + " must be a text");
    return map[key].get<std::string>();
  };
  const auto route = textMember("route");
  const auto sdkId = textMember("sdkId");
  if ((!route && !sdkId) || !services_.hasConfig()) return;
  std::optional<SdkHandle> entry;
  if (sdkId) entry = services_.findSdk(*sdkId);
  // An unknown sdkId falls back to the first configured SDK and keeps the route: route "/a" with
  // an unknown id opens "/a" there.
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
  // The outcome reaches the page as the query of a fresh load of the first SDK. With no SDK
  // configured, the current page is reloaded instead.
  if (!sdks.empty()) {
    loadSdk(sdks.front(), std::nullopt, query);
  } else if (webViewController_) {
    webViewController_->reload();
  }
}

void AppShell::retry() {
  auto work = [](AppShell* self, std::shared_ptr<Life> life) -> asio::awaitable<void> {
    // The configuration restarts before boot(), which waits for it while it is loading. If a boot
    // is already running, that call returns without effect.
    co_await self->services_.reinitConfig();
    if (!life->mounted) co_return;
    co_await self->boot();
  };
  spawnGuarded(Runtime::instance().core(), work(this, life_));
}

void AppShell::pressShareLogs(platform::ShareLogsSite site) {
  // The press arrives through the core loop, so the overlay and its control may already be gone.
  if (site == platform::ShareLogsSite::overlay && !overlayShare_) return;
  auto& control = site == platform::ShareLogsSite::overlay ? *overlayShare_ : errorShare_;
  // The callbacks capture the services directly instead of the shell, so they do not depend on the
  // shell still existing.
  ShellServices* services = &services_;
  control.press([services]() { return services->shareLogs(); },
                [services] {
                  if (auto archive = services->sharedLogsArchive()) platform::ui().showInFileManager(*archive);
                });
}

}  // namespace kv
