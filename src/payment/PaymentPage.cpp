/*
 * Shows the bottom page of a payment: start() spawns the work that obtains the user agent and then
 * creates the web view for the payment address. Once the view exists, onCreated() gives the web
 * page a script bridge through which it can ask to go back. Loading, errors and outcomes are
 * handled by FlowPage.
 */
#include "payment/PaymentPage.h"

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "payment/AddressRules.h"
#include "payment/PaymentFlow.h"
#include "payment/UserAgent.h"
#include "platform/Ports.h"

namespace kv::payment {

namespace {

constexpr Logger kLog{tags::PaymentWebView};

platform::PaymentPageState initialState(const PaymentFlow& flow) {
  platform::PaymentPageState s;
  s.kind = platform::PaymentPageKind::payment;
  s.title = flow.params().title.value_or(kDefaultPaymentTitle);
  return s;
}

}  // namespace

PaymentPage::PaymentPage(PaymentFlow& flow) : FlowPage(flow, initialState(flow)) {}

void PaymentPage::start() {
  spawnGuarded(Runtime::instance().core(), showWebView());
}

boost::asio::awaitable<void> PaymentPage::showWebView() {
  // Keeps the page alive while the user agent is awaited, since the flow may release it meanwhile.
  auto self = shared_from_this();
  auto userAgent = co_await userAgentOverride();
  // The page may have closed during the wait, and its id must not be given a web view after that.
  if (!mounted()) co_return;
  userAgent_ = std::move(userAgent);
  state_.webViewShown = true;
  redraw();
  const auto& params = flow_.params();
  platform::PaymentWebViewSettings settings{
      userAgent_, params.initScript, {kOrderConfirmationMarker, kCheckoutFailedMarker}};
  platform::paymentPages().createWebView(id(), params.environment, std::move(settings), params.url, webViewCallbacks());
}

bool PaymentPage::mayLeave() const {
  // Once an outcome has been accepted, leaving must not ask the payer or compete with the closing
  // under way.
  return !flow_.completed();
}

void PaymentPage::onCreated(std::shared_ptr<platform::WebViewController> controller) {
  controller_ = controller;
  // The handler is handed to the controller this page owns, so a shared pointer in it could keep
  // the two alive through each other.
  std::weak_ptr<FlowPage> weak = weak_from_this();
  controller->addScriptHandler("AppSDKWebBridge",
                               [weak](const platform::CallerFrame&,
                                      nlohmann::ordered_json arguments) -> asio::awaitable<nlohmann::ordered_json> {
                                 // The cast is sound because the weak pointer was taken from this
                                 // PaymentPage; a page already gone stays null and the script
                                 // still gets its null answer.
                                 if (auto self = std::static_pointer_cast<PaymentPage>(weak.lock()))
                                   self->onBridgeCall(arguments);
                                 co_return nullptr;
                               });
}

void PaymentPage::onBridgeCall(const nlohmann::ordered_json& arguments) {
  try {
    if (!mounted() || arguments.empty()) return;
    // at() throws when the arguments are not an array; the catch below turns that into a warning,
    // so a malformed message does not reach the script handler as an exception.
    const auto& message = arguments.at(0);
    if (!message.is_object()) return;
    auto it = message.find("functionName");
    if (it == message.end() || *it != "goBack" || flow_.completed()) return;
    // This closes the top page, not necessarily this one: an open popup goes first, and otherwise
    // the payment ends without an outcome.
    flow_.closeTop();
  } catch (const std::exception& e) {
    kLog.warn("AppSDKWebBridge handling failed: " + errorText(e));
  }
}

void PaymentPage::startLoad() {
  state_.loadError = false;
  // A later navigation shows the thin bar again; the first load keeps the cover.
  if (state_.loaded) state_.progress = 0.05;
  redraw();
}

void PaymentPage::logNewWindow(const platform::NewWindow& window) const {
  kLog.info("onCreateWindow → opening popup (windowId=" + std::to_string(window.id()) + ")");
}

}  // namespace kv::payment
