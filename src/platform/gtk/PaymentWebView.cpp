#include "platform/gtk/PaymentWebView.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <atomic>

#include "core/Runtime.h"
#include "platform/gtk/EvaluateScript.h"
#include "platform/gtk/GtkWebEngine.h"

namespace kv::gtk {

namespace {

std::atomic<std::uint64_t> nextWindowId{0};

// What the signal handlers of one view share; lives as long as the view.
struct Signals {
  std::shared_ptr<PaymentViewNative> native;
};

void toCore(const PaymentViewNative& native, std::function<void(PaymentViewCore&)> fn) {
  Runtime::instance().postToCore([core = native.core, fn = std::move(fn)] { fn(*core); });
}

PaymentViewNative& nativeOf(gpointer data) {
  return *static_cast<Signals*>(data)->native;
}

// A main-frame navigation the guard cancelled; learnt by message or by the cancellation, once.
void reportIntercepted(PaymentViewNative& native, const std::string& address) {
  if (!native.guard.firstReport(address)) return;
  toCore(native, [address](PaymentViewCore& c) {
    if (c.callbacks.navigation) c.callbacks.navigation(platform::NavigationRequest{address, true});
  });
}

gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto& native = nativeOf(data);
  // Only the names the page model registered for this view answer; any other, the SDK's bridge
  // included, is refused.
  return routeExtensionMessage(view, message, [core = native.core]() -> ScriptHandlers& { return core->handlers; });
}

std::string currentUri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& native = nativeOf(data);
  const std::string url = currentUri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      native.loadFailed = false;
      [[fallthrough]];
    case WEBKIT_LOAD_REDIRECTED:
      // A redirect starts the load of a new address.
      toCore(native, [url](PaymentViewCore& c) {
        if (c.callbacks.loadStarted) c.callbacks.loadStarted(url);
      });
      break;
    case WEBKIT_LOAD_COMMITTED:
      native.guard.committed();
      break;
    case WEBKIT_LOAD_FINISHED:
      if (native.loadFailed) break;
      toCore(native, [url](PaymentViewCore& c) {
        if (c.callbacks.loadStopped) c.callbacks.loadStopped(url);
      });
      break;
  }
}

void onProgress(WebKitWebView* view, GParamSpec*, gpointer data) {
  const double percent = webkit_web_view_get_estimated_load_progress(view) * 100;
  toCore(nativeOf(data), [percent](PaymentViewCore& c) {
    if (c.callbacks.progress) c.callbacks.progress(percent);
  });
}

// Main-frame failures only (the engine reports no others here). Certificate errors arrive here
// too: no exception is granted but for a host the extra CA file vouches for. Returning TRUE keeps
// the engine's own error page away.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto& native = nativeOf(data);
  native.loadFailed = true;
  const std::string address = uri ? uri : "";
  const bool cancelled = isCancellation(error);
  if (cancelled && native.guard.guards(address)) reportIntercepted(native, address);
  platform::PaymentLoadError e{address, true, cancelled, error->message};
  toCore(native, [e](PaymentViewCore& c) {
    if (c.callbacks.loadError) c.callbacks.loadError(e);
  });
  return TRUE;
}

// Every navigation, of any frame: the engine does not say which frame it is for, so these go to
// the model as sub-frame ones (scheme rules, intent links); main-frame outcome addresses are
// caught by the guard before their request is sent, or at load start. Decided asynchronously.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& native = nativeOf(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    g_object_ref(decision);  // released on the UI thread once decided
    toCore(native, [decision, gesture, url = std::string(uri ? uri : "")](PaymentViewCore& c) {
      const bool allow =
          c.callbacks.navigation && c.callbacks.navigation(platform::NavigationRequest{url, false, gesture});
      Runtime::instance().postToUi([decision, allow] {
        g_autoptr(WebKitPolicyDecision) held = decision;
        if (allow) {
          webkit_policy_decision_use(held);
        } else {
          webkit_policy_decision_ignore(held);
        }
      });
    });
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
    // A download: the page is told, and nothing is saved.
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    toCore(native, [url = std::string(uri ? uri : "")](PaymentViewCore& c) {
      if (c.callbacks.downloadStarted) c.callbacks.downloadStarted(url);
    });
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // new windows come through "create"
}

void onClose(WebKitWebView*, gpointer data) {
  toCore(nativeOf(data), [](PaymentViewCore& c) {
    if (c.callbacks.windowClosed) c.callbacks.windowClosed();
  });
}

void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto end = webProcessEnd(reason);
  toCore(nativeOf(data), [end](PaymentViewCore& c) {
    if (c.callbacks.processEnded) c.callbacks.processEnded(end);
  });
}

WebKitSettings* makeSettings(const std::optional<std::string>& userAgent) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  if (userAgent && !userAgent->empty()) webkit_settings_set_user_agent(s, userAgent->c_str());
  return s;
}

WebKitWebView* onCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer data);

// Connects the view's signals to a new native record (which then lives as long as the view).
std::shared_ptr<PaymentViewNative> wire(WebKitWebView* view, std::shared_ptr<PaymentViewCore> core,
                                        MainFrameGuard guard) {
  auto native = std::make_shared<PaymentViewNative>();
  native->view = view;
  native->cancellable.reset(g_cancellable_new());
  native->core = std::move(core);
  native->guard = std::move(guard);
  auto* signals = new Signals{native};
  g_object_set_data_full(
      G_OBJECT(view), "kv-signals", signals, +[](gpointer p) { delete static_cast<Signals*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), signals);
  g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(onProgress), signals);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), signals);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), signals);
  g_signal_connect(view, "create", G_CALLBACK(onCreate), signals);
  g_signal_connect(view, "close", G_CALLBACK(onClose), signals);
  g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), signals);
  onIntercepted(view, [weak = std::weak_ptr<PaymentViewNative>(native)](const std::string& address) {
    if (auto n = weak.lock()) reportIntercepted(*n, address);
  });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessTerminated), signals);
  return native;
}

// The engine's new-window request: a related view (same web process, so `window.opener` works and
// the engine loads the window's content into it), handed to the opener's page model.
WebKitWebView* onCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer data) {
  auto& openerNative = nativeOf(data);
  g_autoptr(WebKitSettings) settings = makeSettings(std::nullopt);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_ref_sink(view);
  auto native = wire(view, std::make_shared<PaymentViewCore>(), MainFrameGuard(openerNative.guard.markers()));
  auto window = std::make_shared<GtkNewWindow>(++nextWindowId, native);
  toCore(openerNative, [window](PaymentViewCore& c) {
    if (c.callbacks.newWindow) {
      c.callbacks.newWindow(window);
      return;
    }
    Runtime::instance().postToUi([window] { destroyPaymentView(*window->native()); });
  });
  return view;
}

class Controller : public platform::WebViewController {
 public:
  explicit Controller(std::shared_ptr<PaymentViewNative> native) : native_(std::move(native)) {}
  void loadUrl(const std::string& url) override {
    onView([url](PaymentViewNative& n) { webkit_web_view_load_uri(n.view, url.c_str()); });
  }
  void reload() override {
    onView([](PaymentViewNative& n) { webkit_web_view_reload(n.view); });
  }
  void evaluate(const std::string& script, std::function<void()> done) override {
    auto end = std::make_shared<EvaluationEnd>(std::move(done));
    onView([script, end](PaymentViewNative& n) { evaluateScript(n.view, script, end, n.cancellable.get()); });
  }
  void addScriptHandler(const std::string& name, platform::ScriptHandler handler) override {
    native_->core->handlers[name] = std::move(handler);
  }
  void close() override {
    native_->core->handlers.clear();
    native_->core->callbacks = {};
    Runtime::instance().postToUi([native = native_] { destroyPaymentView(*native); });
  }

 private:
  template <class F>
  void onView(F f) {
    Runtime::instance().postToUi([native = native_, f = std::move(f)] {
      if (native->view) f(*native);
    });
  }
  std::shared_ptr<PaymentViewNative> native_;
};

}  // namespace

std::shared_ptr<PaymentViewNative> createPaymentWebView(GtkEnvironment& env,
                                                        std::shared_ptr<platform::Environment> keepEnv,
                                                        const platform::PaymentWebViewSettings& settings,
                                                        const std::string& url, std::shared_ptr<PaymentViewCore> core) {
  MainFrameGuard guard(settings.interceptMainFrameContaining);
  // The init script is no user script: the engine runs the opener's user scripts in the windows
  // its pages open, whatever manager the new view is given. The web process extension runs it in
  // this view's top frame alone, known by its page id, so no popup runs it, with or without an
  // opener.
  auto initScript =
      settings.initScript ? std::make_shared<TopFrameScript>(TopFrameScript{*settings.initScript}) : nullptr;
  g_autoptr(WebKitWebContext) context = newGuardedContext(guard, false, initScript);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitSettings) wsettings = makeSettings(settings.userAgent);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", env.session,
                                   "settings", wsettings, "user-content-manager", content, nullptr));
  g_object_ref_sink(view);
  if (initScript) initScript->pageId = webkit_web_view_get_page_id(view);
  auto native = wire(view, std::move(core), std::move(guard));
  // The view keeps the environment (its network session) alive.
  g_object_set_data_full(
      G_OBJECT(view), "kv-environment", new std::shared_ptr<platform::Environment>(std::move(keepEnv)),
      +[](gpointer p) { delete static_cast<std::shared_ptr<platform::Environment>*>(p); });
  webkit_web_view_load_uri(view, url.c_str());
  return native;
}

std::shared_ptr<platform::WebViewController> paymentViewController(std::shared_ptr<PaymentViewNative> native) {
  return std::make_shared<Controller>(std::move(native));
}

void destroyPaymentView(PaymentViewNative& native) {
  g_autoptr(WebKitWebView) view = std::exchange(native.view, nullptr);
  if (!view) return;
  g_cancellable_cancel(native.cancellable.get());
  GtkWidget* widget = GTK_WIDGET(view);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_box_remove(GTK_BOX(parent), widget);
}

}  // namespace kv::gtk
