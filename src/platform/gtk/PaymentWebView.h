#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/PaymentPages.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/WebExtensionLink.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;

namespace kv::gtk {

class GtkEnvironment;

// The core side of a payment web view: the callbacks into its page model and the handlers its
// pages may call. Core loop only.
struct PaymentViewCore {
  platform::PaymentWebViewCallbacks callbacks;
  ScriptHandlers handlers;
};

// A payment web view on the UI thread.
struct PaymentViewNative {
  WebKitWebView* view = nullptr;         // owned; null once closed
  GObjectPtr<GCancellable> cancellable;  // the view's pending work; cancelled when it closes
  std::shared_ptr<PaymentViewCore> core;
  MainFrameGuard guard;
  bool loadFailed = false;
};

// A window a payment view's script opened: the engine needed its view at once.
class GtkNewWindow : public platform::NewWindow {
 public:
  GtkNewWindow(std::uint64_t id, std::shared_ptr<PaymentViewNative> native) : id_(id), native_(std::move(native)) {}
  std::uint64_t id() const override { return id_; }
  const std::shared_ptr<PaymentViewNative>& native() const { return native_; }

 private:
  std::uint64_t id_;
  std::shared_ptr<PaymentViewNative> native_;
};

// The payment page's web view (UI thread): a web context of its own whose web processes run the
// extension's main-frame guard with `settings.interceptMainFrameContaining`, the environment's
// network session (the SDK view's cookies), `initScript` as its only user script. Windows its
// pages open become related views with the same settings and no user script.
std::shared_ptr<PaymentViewNative> createPaymentWebView(GtkEnvironment& env,
                                                        std::shared_ptr<platform::Environment> keepEnv,
                                                        const platform::PaymentWebViewSettings& settings,
                                                        const std::string& url, std::shared_ptr<PaymentViewCore> core);

// The controller the page model drives (from the core loop).
std::shared_ptr<platform::WebViewController> paymentViewController(std::shared_ptr<PaymentViewNative> native);

// Takes the view off the screen and drops it (UI thread).
void destroyPaymentView(PaymentViewNative& native);

}  // namespace kv::gtk
