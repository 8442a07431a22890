/*
 * Keeps one page of a payment in step with its web view: engine events change state_, and redraw()
 * shows the result while the page is mounted. Outcomes and closings are handed to the PaymentFlow,
 * which may unmount this page before the call returns, so the handlers touch no state after such a
 * call. Events can still arrive late, so the callbacks hold weak pointers and the handlers check
 * mounted_. mount() has to run first, because the id it receives names the page in later platform
 * calls.
 */
#include "payment/FlowPage.h"

#include <algorithm>

#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "payment/AddressRules.h"
#include "payment/IntentLink.h"
#include "payment/OutcomeFromRedirect.h"
#include "payment/PaymentFlow.h"
#include "platform/Ports.h"

namespace kv::payment {

namespace {
constexpr Logger kLog{tags::PaymentWebView};
}  // namespace

FlowPage::FlowPage(PaymentFlow& flow, platform::PaymentPageState initial) : flow_(flow), state_(std::move(initial)) {}

void FlowPage::mount() {
  std::weak_ptr<FlowPage> weak = weak_from_this();
  // Both button actions hop to the core loop and lock the weak pointer only there, so a page
  // destroyed in between makes the press do nothing.
  platform::PaymentPageActions actions{
      [weak] {
        Runtime::instance().postToCore([weak] {
          if (auto self = weak.lock()) spawnGuarded(Runtime::instance().core(), self->leave());
        });
      },
      [weak] {
        Runtime::instance().postToCore([weak] {
          if (auto self = weak.lock()) self->retry();
        });
      },
  };
  id_ = platform::paymentPages().push(state_, std::move(actions));
  // Set only once id_ is known, so redraw() never renders with the initial id 0.
  mounted_ = true;
}

void FlowPage::unmount() {
  if (!mounted_) return;
  // Cleared before the controller closes, so a callback arriving during the closing finds the page
  // unmounted, and a second unmount() does nothing.
  mounted_ = false;
  if (controller_) controller_->close();
  platform::paymentPages().pop(id_);
}

void FlowPage::redraw() {
  if (mounted_) platform::paymentPages().render(id_, state_);
}

boost::asio::awaitable<void> FlowPage::leave() {
  // askingToLeave_ keeps a second press from asking again while the first question is still open.
  if (!mayLeave() || askingToLeave_ || !mounted_) co_return;
  // The flow may drop this page from its stack while the question is open; this reference keeps
  // the object alive across the wait.
  auto self = shared_from_this();
  askingToLeave_ = true;
  bool leaving = false;
  try {
    leaving = co_await platform::paymentPages().confirmLeave(id_);
  } catch (...) {
    // Reset on failure too, or the page would refuse every later attempt to leave.
    askingToLeave_ = false;
    throw;
  }
  askingToLeave_ = false;
  // The page whose buttons were used closes, with any popup opened above it meanwhile.
  if (leaving && mounted_) flow_.closeFrom(*this);
}

void FlowPage::retry() {
  if (!mounted_) return;
  state_.loadError = false;
  // Clearing loaded makes the reload count as a first load, which startLoad() may treat
  // differently from a later navigation.
  state_.loaded = false;
  state_.progress = 0;
  redraw();
  if (controller_) controller_->reload();
}

// Returns true to let the view load the address and false to stop it. Outcome addresses are tested
// before the scheme rule, so the final redirect is consumed here and not loaded.
bool FlowPage::onNavigation(const platform::NavigationRequest& request) {
  if (!mounted_) return false;
  if (isInspectionAddress(request.url)) return false;
  // A subframe that names an outcome address does not end the payment; it goes on to the scheme
  // rule like any other address.
  if (request.mainFrame && isOutcomeAddress(request.url)) {
    kLog.info(navigationOutcomeLog() + request.url);
    flow_.completePayment(outcomeFromRedirect(request.url));
    return false;
  }
  switch (schemeRule(request.url)) {
    case SchemeRule::allow:
      return true;
    case SchemeRule::openIntent:
      // Any frame of a gateway may navigate: only the user's own action opens another program.
      if (!request.userGesture) {
        kLog.warn("intent:// link without a user gesture not opened");
        return false;
      }
      spawnGuarded(Runtime::instance().core(), openIntentLink(request.url));
      return false;
    case SchemeRule::refuse:
      break;
  }
  return false;
}

void FlowPage::onProgress(double percent) {
  if (!mounted_) return;
  // The engine's 0 to 100 becomes 0 to 1 for the page. At 99 the page still counts as loading;
  // 99.5 gives progress 0.995 and sets loaded.
  percent = std::clamp(percent, 0.0, 100.0);
  state_.progress = percent / 100;
  if (percent > 99) state_.loaded = true;
  redraw();
}

void FlowPage::onLoadStarted(const std::string& url) {
  // Tested before mounted_, so a popup that has already closed can still complete the payment. If
  // onNavigation() reported the same redirect, completePayment() ignores this second report.
  if (isOutcomeAddress(url)) {
    kLog.info(loadStartOutcomeLog() + url);
    flow_.completePayment(outcomeFromRedirect(url));
    return;
  }
  if (mounted_) startLoad();
}

void FlowPage::onLoadStopped(const std::string& url) {
  if (!mounted_) return;
  if (isPaymentCallbackAddress(url)) {
    kLog.info(unverifiedLog() + url);
    flow_.completePayment(kUnverifiedOutcome);
    return;
  }
  state_.loadError = false;
  state_.progress = 1;
  state_.loaded = true;
  redraw();
}

void FlowPage::onLoadError(const platform::PaymentLoadError& error) {
  if (!mounted_ || !error.mainFrame) return;
  state_.progress = 1;
  state_.loaded = true;
  // A cancelled load ends the progress display but leaves loadError as it was, so cancelling alone
  // brings up no error view.
  if (!error.cancelled) state_.loadError = true;
  redraw();
}

void FlowPage::onProcessEnded(platform::WebProcessEnd end) {
  kLog.error(std::string("The payment page's web process ") + platform::webProcessEndText(end));
  if (!mounted_) return;
  state_.progress = 1;
  state_.loaded = true;
  state_.loadError = true;
  redraw();
}

void FlowPage::onNewWindow(std::shared_ptr<platform::NewWindow> window) {
  if (!mounted_) {
    // A window that no page takes is handed back to the platform explicitly, here and in the
    // newWindow callback.
    platform::paymentPages().discardWindow(std::move(window));
    return;
  }
  logNewWindow(*window);
  flow_.openPopup(*this, std::move(window));
}

void FlowPage::onWindowClosed() {
  // The window that closed goes, with any popup it opened above it.
  if (mounted_) flow_.closeFrom(*this);
}

platform::PaymentWebViewCallbacks FlowPage::webViewCallbacks() {
  std::weak_ptr<FlowPage> weak = weak_from_this();
  platform::PaymentWebViewCallbacks cb;
  cb.created = [weak](std::shared_ptr<platform::WebViewController> controller) {
    if (auto self = weak.lock(); self && self->mounted_) {
      self->onCreated(std::move(controller));
    } else {
      // The page closed before its view was ready, so unmount() had no controller to close and it
      // is closed here.
      controller->close();
    }
  };
  cb.navigation = [weak](const platform::NavigationRequest& r) {
    // The locked pointer keeps the page alive until the handler returns, even when completing the
    // payment removes it from the flow. With the page gone, the navigation is refused.
    auto self = weak.lock();
    return self ? self->onNavigation(r) : false;
  };
  cb.loadStarted = [weak](const std::string& url) {
    if (auto self = weak.lock()) self->onLoadStarted(url);
  };
  cb.progress = [weak](double percent) {
    if (auto self = weak.lock()) self->onProgress(percent);
  };
  cb.loadStopped = [weak](const std::string& url) {
    if (auto self = weak.lock()) self->onLoadStopped(url);
  };
  cb.loadError = [weak](const platform::PaymentLoadError& e) {
    if (auto self = weak.lock()) self->onLoadError(e);
  };
  cb.newWindow = [weak](std::shared_ptr<platform::NewWindow> window) {
    if (auto self = weak.lock()) {
      self->onNewWindow(std::move(window));
    } else {
      platform::paymentPages().discardWindow(std::move(window));
    }
  };
  cb.windowClosed = [weak] {
    if (auto self = weak.lock()) self->onWindowClosed();
  };
  cb.processEnded = [weak](platform::WebProcessEnd end) {
    if (auto self = weak.lock()) self->onProcessEnded(end);
  };
  // Nothing is downloaded from a payment page: the engine drops a download nobody takes.
  cb.downloadStarted = [](const std::string&) {};
  return cb;
}

}  // namespace kv::payment
