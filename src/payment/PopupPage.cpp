/*
 * Runs a window opened by a payment page as a page of its own and passes its messages back to the
 * opener. start hands the window over together with the callbacks, and onCreated then keeps the
 * controller and registers the relay handler. Each message is read, then delivered as a script in
 * the opener's web view. The opener is held weakly, so a popup does not keep it alive.
 */
#include "payment/PopupPage.h"

#include "core/Errors.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "payment/PaymentFlow.h"
#include "payment/WindowRelay.h"
#include "platform/Ports.h"

namespace kv::payment {

namespace {

constexpr Logger kLog{tags::PaymentWebView};

platform::PaymentPageState initialState() {
  platform::PaymentPageState s;
  s.kind = platform::PaymentPageKind::popup;
  s.title = kPopupTitle;
  s.webViewShown = true;
  return s;
}

}  // namespace

PopupPage::PopupPage(PaymentFlow& flow, std::weak_ptr<FlowPage> opener, std::shared_ptr<platform::NewWindow> window)
    : FlowPage(flow, initialState()), opener_(std::move(opener)), window_(std::move(window)) {}

void PopupPage::start() {
  platform::paymentPages().adoptWindow(id(), window_, webViewCallbacks());
}

void PopupPage::onCreated(std::shared_ptr<platform::WebViewController> controller) {
  controller_ = controller;
  // The handler may outlive the page, so it holds a weak pointer and checks at each call that the
  // page is still mounted.
  std::weak_ptr<FlowPage> weak = weak_from_this();
  controller->addScriptHandler("__kvWinRelay",
                               [weak](const platform::CallerFrame& caller,
                                      nlohmann::ordered_json arguments) -> asio::awaitable<nlohmann::ordered_json> {
                                 auto self = std::static_pointer_cast<PopupPage>(weak.lock());
                                 if (self && self->mounted()) self->relay(caller, arguments);
                                 // The calling frame gets null whether or not the message was
                                 // delivered.
                                 co_return nullptr;
                               });
}

void PopupPage::relay(const platform::CallerFrame& caller, const nlohmann::ordered_json& arguments) {
  RelayMessage message;
  // Reading and delivering are caught apart, so the log tells a malformed message from a failed
  // delivery.
  try {
    message = relayMessageFrom(arguments, caller.origin);
  } catch (const std::exception& e) {
    kLog.warn("cross-window relay failed: " + errorText(e));
    return;
  }
  try {
    auto opener = opener_.lock();
    // An opener that is gone, unmounted or still without a controller drops the message without a
    // log line.
    if (!opener || !opener->mounted() || !opener->controller()) return;
    opener->controller()->evaluate(deliveryScript(message));
  } catch (const std::exception& e) {
    kLog.warn("cross-window deliver failed: " + errorText(e));
  }
}

// The adopted window has its own content, so no address is loaded here: the error state is
// cleared, with a redraw only if it was set.
void PopupPage::startLoad() {
  if (!state_.loadError) return;
  state_.loadError = false;
  redraw();
}

}  // namespace kv::payment
