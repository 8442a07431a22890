#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PaymentPages.h"

namespace kv::payment {

class FlowPage;
class PaymentPage;

// Fixed when the payment page opens.
struct PaymentPageParams {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> initScript;
  // The root screen's environment: the payment web view shares its network session.
  std::shared_ptr<platform::Environment> environment;
};

// One payment: the payment page and the popups above it, in opening order, and the first outcome.
// Lives on the core loop from the page's opening until it has closed.
class PaymentFlow {
 public:
  explicit PaymentFlow(PaymentPageParams params);
  ~PaymentFlow();
  PaymentFlow(const PaymentFlow&) = delete;
  PaymentFlow& operator=(const PaymentFlow&) = delete;

  // Pushes the payment page; `onClosed` receives the outcome it closed with (none without one).
  void open(std::function<void(std::optional<std::string>)> onClosed);

  // Delivers an outcome once: every popup closes, then the payment page with the outcome.
  void completePayment(const std::string& outcome);
  bool completed() const { return completed_; }

  // The top page of the stack closes without an outcome.
  void closeTop();
  // `page` and every page above it close; the payment page's closing ends the flow.
  void closeFrom(const FlowPage& page);
  void openPopup(FlowPage& opener, std::shared_ptr<platform::NewWindow> window);

  const PaymentPageParams& params() const { return params_; }
  // Bottom to top; the payment page first.
  const std::vector<std::shared_ptr<FlowPage>>& pages() const { return pages_; }

 private:
  void popDownTo(size_t index);

  PaymentPageParams params_;
  std::vector<std::shared_ptr<FlowPage>> pages_;
  bool completed_ = false;
  std::optional<std::string> outcome_;
  std::function<void(std::optional<std::string>)> onClosed_;
};

// Opens the payment page and gives its outcome once it has closed.
boost::asio::awaitable<std::optional<std::string>> openPaymentPage(PaymentPageParams params);

}  // namespace kv::payment
