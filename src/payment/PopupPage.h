#pragma once
#include <memory>
#include <string>

#include "payment/FlowPage.h"

namespace kv::payment {

inline constexpr const char* kPopupTitle = "Verify Payment";

// A window a page of the payment opened (a bank's verification step, say), as a page of its own.
// Outcomes go to the payment's flow; relayed messages to the window that opened it.
class PopupPage : public FlowPage {
 public:
  PopupPage(PaymentFlow& flow, std::weak_ptr<FlowPage> opener, std::shared_ptr<platform::NewWindow> window);

  void start() override;
  void onCreated(std::shared_ptr<platform::WebViewController> controller) override;

 protected:
  std::string navigationOutcomeLog() const override { return "Detected payment outcome URL (popup): "; }
  std::string loadStartOutcomeLog() const override { return "Detected payment outcome URL (popup onLoadStart): "; }
  std::string unverifiedLog() const override { return "Popup landed on payment callback → unverified: "; }
  void startLoad() override;

 private:
  void relay(const platform::CallerFrame& caller, const nlohmann::ordered_json& arguments);

  std::weak_ptr<FlowPage> opener_;
  std::shared_ptr<platform::NewWindow> window_;
};

}  // namespace kv::payment
