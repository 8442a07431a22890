#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "platform/PaymentPages.h"

namespace kv::payment {

class PaymentFlow;

// What the payment page and its popups share: their place on the page stack, load state, the leave
// steps, retry, the navigation rules and the opening of popups. Lives on the core loop.
class FlowPage : public std::enable_shared_from_this<FlowPage> {
 public:
  FlowPage(PaymentFlow& flow, platform::PaymentPageState initial);
  virtual ~FlowPage() = default;
  FlowPage(const FlowPage&) = delete;
  FlowPage& operator=(const FlowPage&) = delete;

  bool mounted() const { return mounted_; }
  platform::PaymentPageId id() const { return id_; }
  const platform::PaymentPageState& state() const { return state_; }
  bool askingToLeave() const { return askingToLeave_; }
  const std::shared_ptr<platform::WebViewController>& controller() const { return controller_; }

  // Pushes the page above every page shown so far; then start() makes its web view.
  void mount();
  virtual void start() = 0;
  // Takes the page off the stack and closes its web view.
  void unmount();

  // The leave steps: ask, then close the page on "leave".
  boost::asio::awaitable<void> leave();
  void retry();

  // The web view's callbacks.
  bool onNavigation(const platform::NavigationRequest& request);
  void onProgress(double percent);
  void onLoadError(const platform::PaymentLoadError& error);
  void onNewWindow(std::shared_ptr<platform::NewWindow> window);
  void onWindowClosed();
  // The view's web process ended: the error view offers to load the page again.
  void onProcessEnded(platform::WebProcessEnd end);
  virtual void onCreated(std::shared_ptr<platform::WebViewController> controller) = 0;
  // An outcome address at load start counts even once the page is closing.
  void onLoadStarted(const std::string& url);
  void onLoadStopped(const std::string& url);

 protected:
  // The callbacks of this page's web view, each doing nothing once the page object is gone.
  platform::PaymentWebViewCallbacks webViewCallbacks();
  void redraw();
  // The log texts before an outcome address found by the navigation rule and at load start, and
  // before a payment-callback address the load stopped at.
  virtual std::string navigationOutcomeLog() const = 0;
  virtual std::string loadStartOutcomeLog() const = 0;
  virtual std::string unverifiedLog() const = 0;
  // What a load start that is no outcome does to the page's state.
  virtual void startLoad() = 0;
  virtual bool mayLeave() const { return true; }
  virtual void logNewWindow(const platform::NewWindow&) const {}

  PaymentFlow& flow_;
  platform::PaymentPageState state_;
  std::shared_ptr<platform::WebViewController> controller_;

 private:
  platform::PaymentPageId id_ = 0;
  bool mounted_ = false;
  bool askingToLeave_ = false;
};

}  // namespace kv::payment
