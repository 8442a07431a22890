#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "platform/PaymentPages.h"

typedef struct _GtkWidget GtkWidget;

namespace kv::gtk {

class GtkUi;
class PaymentPageView;

// The payment pages as full-screen layers above the root screen inside the one window, newest on
// top. The layers below the top one take no input or focus; Escape and the mouse back button
// reach the top page's leave steps wherever the focus is.
class GtkPaymentPages : public platform::PaymentPages {
 public:
  explicit GtkPaymentPages(GtkUi& ui);
  ~GtkPaymentPages() override;

  platform::PaymentPageId push(platform::PaymentPageState state, platform::PaymentPageActions actions) override;
  void render(platform::PaymentPageId page, platform::PaymentPageState state) override;
  void pop(platform::PaymentPageId page) override;
  boost::asio::awaitable<bool> confirmLeave(platform::PaymentPageId page) override;
  void createWebView(platform::PaymentPageId page, std::shared_ptr<platform::Environment> environment,
                     platform::PaymentWebViewSettings settings, std::string url,
                     platform::PaymentWebViewCallbacks callbacks) override;
  void adoptWindow(platform::PaymentPageId page, std::shared_ptr<platform::NewWindow> window,
                   platform::PaymentWebViewCallbacks callbacks) override;
  void discardWindow(std::shared_ptr<platform::NewWindow> window) override;

 private:
  // UI thread.
  PaymentPageView* find(platform::PaymentPageId page);
  GtkWidget* topLayer();
  void setLayerActive(GtkWidget* layer, bool active);
  void installBackKeys();
  void leaveTop();
  // The window takes the title of the page on top.
  void showTopTitle();

  GtkUi& ui_;
  std::atomic<platform::PaymentPageId> nextId_{0};
  std::map<platform::PaymentPageId, std::unique_ptr<PaymentPageView>> pages_;
  std::vector<platform::PaymentPageId> order_;  // bottom to top
  std::map<platform::PaymentPageId, std::string> titles_;
  bool backKeysInstalled_ = false;
};

}  // namespace kv::gtk
