#pragma once
#include <optional>
#include <string>

#include "payment/FlowPage.h"

namespace kv::payment {

inline constexpr const char* kDefaultPaymentTitle = "Secure Payment";

// The payment page: the gateway's address in its own web view, watched for the shop's outcome
// addresses. Its `goBack` message and the leave steps close it without an outcome.
class PaymentPage : public FlowPage {
 public:
  explicit PaymentPage(PaymentFlow& flow);

  void start() override;
  void onCreated(std::shared_ptr<platform::WebViewController> controller) override;

  const std::optional<std::string>& userAgent() const { return userAgent_; }

 protected:
  std::string navigationOutcomeLog() const override { return "Detected payment outcome URL: "; }
  std::string loadStartOutcomeLog() const override { return "Detected payment outcome URL (onLoadStart): "; }
  std::string unverifiedLog() const override { return "Landed on payment callback w/o redirect → unverified: "; }
  void startLoad() override;
  bool mayLeave() const override;
  void logNewWindow(const platform::NewWindow& window) const override;

 private:
  boost::asio::awaitable<void> showWebView();
  void onBridgeCall(const nlohmann::ordered_json& arguments);

  std::optional<std::string> userAgent_;
};

}  // namespace kv::payment
