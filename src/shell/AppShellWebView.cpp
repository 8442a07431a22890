/*
 * Creates and closes the shell's web view and turns its callbacks into shell state: page loads,
 * errors, console text, navigation, back presses and the end of the web process. The callbacks
 * carry the generation number current at their creation; closeWebView raises that number, so late
 * ones change nothing. An address held in pendingUrl_ is loaded once the controller exists and the
 * bridge is registered. The page-load timer then runs until onPageFinished, which starts the ready
 * timer unless sdkReady_ is already set.
 */
#include "bridge/BridgeContext.h"
#include "bridge/Dispatcher.h"
#include "core/Clock.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "payment/PaymentFlow.h"
#include "shell/AppShell.h"
#include "shell/ErrorTexts.h"

namespace kv {

namespace {
constexpr Logger kLog{tags::AppShell};
}  // namespace

void AppShell::createWebView() {
  auto* views = platform::ports().webViews;
  // Returns before viewPresent_ and the generation change, so a call made too early leaves no
  // trace.
  if (!views || !environment_) return;
  viewPresent_ = true;
  const auto generation = ++viewGeneration_;
  // The callbacks test mounted through this copy first, because viewGeneration_ and viewPresent_
  // are reached through the shell itself.
  auto life = life_;
  // Callbacks of a web view that has since left the screen change nothing.
  auto current = [this, life, generation] { return life->mounted && viewGeneration_ == generation && viewPresent_; };
  platform::WebViewCallbacks cb;
  cb.created = [this, life, generation](std::shared_ptr<platform::WebViewController> controller) {
    // A controller can arrive after closeWebView: requested under generation 5, it finds 6. The
    // shell keeps no reference to it then, so it is closed here.
    if (!life->mounted || viewGeneration_ != generation || !viewPresent_) {
      controller->close();
      return;
    }
    // closeWebView closes and clears this pointer only; webViewController_, set in
    // onWebViewCreated, is the one scripts are sent through.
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
  // A stale view gets true, the answer for ordinary navigation, so its payment redirects start no
  // handling here.
  cb.navigation = [this, current](const platform::NavigationRequest& r) { return current() ? onNavigation(r) : true; };
  cb.backRequested = [this, current] {
    if (current()) onBackRequested();
  };
  cb.processEnded = [this, current](platform::WebProcessEnd end) {
    if (current()) onWebProcessEnded(end);
  };
  views->createWebView(environment_, webViewSettings(), "about:blank", std::move(cb));
}

void AppShell::closeWebView() {
  viewPresent_ = false;
  // Raised before close(), so callbacks that fire during closing are already stale.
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
  // Registered before the load below, so the page's first bridge calls find their handlers.
  // Without a pending address the view stays on about:blank and no timer starts.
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
  // Only the first finished page counts; later finishes do not start the ready timer again. A
  // missing url is treated as a real page.
  if (!pageLoaded_ && life_->mounted) {
    pageLoaded_ = true;
    if (!sdkReady_) startReadyTimer();
  }
}

void AppShell::onLoadError(const platform::LoadError& error) {
  kLog.error("WebView error " + std::string(error.mainFrame ? "[main]" : "[iframe]") + ": " + error.type + " (" +
             oneLine(error.description) + ") url=" + oneLine(error.url));
  // A failed iframe is only logged, since the page around it may still work.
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
    // The view needs its answer at once, so the redirect is handled in a coroutine while false
    // stops the load.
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

void AppShell::onWebProcessEnded(platform::WebProcessEnd end) {
  kLog.error(std::string("The SDK page's web process ") + platform::webProcessEndText(end));
  if (!life_->mounted || phase_ == ShellPhase::error) return;
  const auto now = Clock::instance().monotonic();
  // With a 30s window, a process that ends at 100s restarts the page; another end at 120s shows
  // the error screen, while one at 140s restarts it again and moves the window's start to 140s.
  if (lastPageRestart_ && now - *lastPageRestart_ < kWebProcessRestartWindow) {
    kLog.error("The SDK page's web process ended again within 30s of its restart; not restarting it");
    pageLoadTimer_.cancel();
    readyTimer_.cancel();
    showError(kRestartErrorText);
    return;
  }
  if (!sdkUrl_) return;  // no page yet: the first load starts a new web process
  lastPageRestart_ = now;
  kLog.info("Restarting the SDK page: " + oneLine(*sdkUrl_));
  startPage(*sdkUrl_);
}

}  // namespace kv
