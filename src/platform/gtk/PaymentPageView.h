#pragma once
#include "platform/PaymentPages.h"
#include "platform/gtk/GObjectPtr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;

namespace kv::gtk {

// The widgets of one payment page or popup: the app bar with its thin progress bar, and the body
// with the web view, the loading cover and the error view. UI thread only.
class PaymentPageView {
 public:
  PaymentPageView(const platform::PaymentPageState& state, platform::PaymentPageActions actions);
  ~PaymentPageView();
  PaymentPageView(const PaymentPageView&) = delete;
  PaymentPageView& operator=(const PaymentPageView&) = delete;

  GtkWidget* widget() const { return root_.get(); }
  void render(const platform::PaymentPageState& state);
  void setWebView(GtkWidget* view);
  GtkWidget* webView() const { return webView_.get(); }
  const platform::PaymentPageActions& actions() const { return actions_; }
  // Cancelled when the page goes; ends its leave dialog.
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  void buildAppBar(const platform::PaymentPageState& state);
  void buildBody(const platform::PaymentPageState& state);
  void leave() const;

  platform::PaymentPageActions actions_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GtkWidget> root_;
  GtkWidget* title_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* webSlot_ = nullptr;
  GObjectPtr<GtkWidget> webView_;
  GtkWidget* cover_ = nullptr;
  GtkWidget* error_ = nullptr;
};

}  // namespace kv::gtk
