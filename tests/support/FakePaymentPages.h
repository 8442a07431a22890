#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/PaymentPages.h"
#include "support/FakePorts.h"

namespace kv::test {

class FakeNewWindow : public platform::NewWindow {
 public:
  explicit FakeNewWindow(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const override { return id_; }

 private:
  std::uint64_t id_;
};

// Records the page stack; a page's web view is a FakeWebViewController announced through
// `created` on the next turn of the loop. Leave dialogs wait until the test answers them.
class FakePaymentPages : public platform::PaymentPages {
 public:
  struct Page {
    platform::PaymentPageId id = 0;
    platform::PaymentPageState state;
    platform::PaymentPageActions actions;
    bool popped = false;
    int renders = 0;
    int dialogs = 0;
    std::function<void(bool)> answer;  // set while the leave dialog is open
    platform::PaymentWebViewCallbacks callbacks;
    std::shared_ptr<FakeWebViewController> controller;
    std::shared_ptr<platform::Environment> environment;
    platform::PaymentWebViewSettings settings;
    std::string url;
    std::shared_ptr<platform::NewWindow> window;
  };

  platform::PaymentPageId push(platform::PaymentPageState state, platform::PaymentPageActions actions) override;
  void render(platform::PaymentPageId page, platform::PaymentPageState state) override;
  void pop(platform::PaymentPageId page) override;
  boost::asio::awaitable<bool> confirmLeave(platform::PaymentPageId page) override;
  void createWebView(platform::PaymentPageId page, std::shared_ptr<platform::Environment> environment,
                     platform::PaymentWebViewSettings settings, std::string url,
                     platform::PaymentWebViewCallbacks callbacks) override;
  void adoptWindow(platform::PaymentPageId page, std::shared_ptr<platform::NewWindow> window,
                   platform::PaymentWebViewCallbacks callbacks) override;
  void discardWindow(std::shared_ptr<platform::NewWindow> window) override { discarded.push_back(std::move(window)); }

  Page& page(platform::PaymentPageId id);
  // The pages still shown, bottom to top.
  std::vector<Page*> shown();
  // Answers the page's open leave dialog.
  void answerLeave(platform::PaymentPageId id, bool leave);

  std::vector<std::unique_ptr<Page>> pages;  // in push order
  std::vector<platform::PaymentPageId> popOrder;
  std::vector<std::shared_ptr<platform::NewWindow>> discarded;
};

}  // namespace kv::test
