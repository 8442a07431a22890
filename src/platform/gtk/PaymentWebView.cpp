#include "platform/gtk/PaymentWebView.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "core/Errors.h"
#include "core/JsonParse.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "platform/gtk/EvaluateScript.h"
#include "platform/gtk/GtkWebEngine.h"
#include "platform/gtk/webext/WebMessages.h"

namespace kv::gtk {

namespace {

namespace msg = webmsg;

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

void reply(WebKitUserMessage* message, bool ok, const std::string& text) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(msg::kReply, g_variant_new(msg::kReplyParams, ok, text.c_str())));
  g_object_unref(message);
}

// A handler call from a page of this view. Only the names the page model registered for this
// view answer; any other, the SDK's bridge included, is refused.
void handleCall(PaymentViewNative& native, WebKitWebView* view, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(msg::kCallParams))) {
    reply(message, false, "Malformed call");
    return;
  }
  const char *name = nullptr, *argsJson = nullptr, *origin = nullptr;
  guint64 pageId = 0, frameId = 0;
  gboolean mainFrame = FALSE;
  g_variant_get(params, "(&s&sttb&s)", &name, &argsJson, &pageId, &frameId, &mainFrame, &origin);
  if (pageId != webkit_web_view_get_page_id(view)) {
    reply(message, false, "The calling page is no longer shown");
    return;
  }
  auto args = parseOrderedJson(argsJson);
  if (args.is_discarded() || !args.is_array()) {
    reply(message, false, "Malformed arguments");
    return;
  }
  platform::CallerFrame caller{static_cast<bool>(mainFrame), origin, pageId, frameId};
  toCore(native, [name = std::string(name), caller, args = std::move(args), message](PaymentViewCore& c) mutable {
    auto it = c.handlers.find(name);
    if (it == c.handlers.end()) {
      Runtime::instance().postToUi([message, name] { reply(message, false, "No handler named " + name); });
      return;
    }
    auto work = [](platform::ScriptHandler handler, platform::CallerFrame caller, nlohmann::ordered_json args,
                   WebKitUserMessage* message) -> asio::awaitable<void> {
      bool ok = true;
      std::string text;
      try {
        text = (co_await handler(caller, std::move(args))).dump();
      } catch (const std::exception& e) {
        ok = false;
        text = errorText(e);
      }
      Runtime::instance().postToUi([message, ok, text] { reply(message, ok, text); });
    };
    spawnGuarded(Runtime::instance().core(), work(it->second, caller, std::move(args), message));
  });
}

// A main-frame navigation the guard cancelled; learnt by message or by the cancellation, once.
void reportIntercepted(PaymentViewNative& native, const std::string& address) {
  if (address == native.lastIntercepted) return;
  native.lastIntercepted = address;
  toCore(native, [address](PaymentViewCore& c) {
    if (c.callbacks.navigation) c.callbacks.navigation(platform::NavigationRequest{address, true});
  });
}

gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto& native = nativeOf(data);
  const std::string_view name = webkit_user_message_get_name(message);
  if (name == msg::kCall) {
    handleCall(native, view, WEBKIT_USER_MESSAGE(g_object_ref(message)));
    return TRUE;
  }
  if (name == msg::kIntercepted) {
    GVariant* p = webkit_user_message_get_parameters(message);
    if (p && g_variant_is_of_type(p, G_VARIANT_TYPE_STRING))
      reportIntercepted(native, g_variant_get_string(p, nullptr));
    return TRUE;
  }
  return FALSE;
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
      native.lastIntercepted.clear();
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

bool isCancellation(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Main-frame failures only (the engine reports no others here). Certificate errors arrive here
// too: no exception is ever granted. Returning TRUE keeps the engine's own error page away.
gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto& native = nativeOf(data);
  native.loadFailed = true;
  const std::string address = uri ? uri : "";
  const bool cancelled = isCancellation(error);
  if (cancelled) {
    std::string lowered = address;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& marker : native.intercepts) {
      if (lowered.find(marker) != std::string::npos) {
        reportIntercepted(native, address);
        break;
      }
    }
  }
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
    g_object_ref(decision);
    toCore(native, [decision, url = std::string(uri ? uri : "")](PaymentViewCore& c) {
      const bool allow = c.callbacks.navigation && c.callbacks.navigation(platform::NavigationRequest{url, false});
      Runtime::instance().postToUi([decision, allow] {
        if (allow) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        g_object_unref(decision);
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
                                        std::vector<std::string> intercepts) {
  auto native = std::make_shared<PaymentViewNative>();
  native->view = view;
  native->core = std::move(core);
  native->intercepts = std::move(intercepts);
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
  auto native = wire(view, std::make_shared<PaymentViewCore>(), openerNative.intercepts);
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

WebKitWebContext* makeContext(const std::vector<std::string>& intercepts) {
  WebKitWebContext* context = webkit_web_context_new();
  const auto extDir = webExtensionDir().string();
  webkit_web_context_add_path_to_sandbox(context, extDir.c_str(), TRUE);
  GVariantBuilder markers;
  g_variant_builder_init(&markers, G_VARIANT_TYPE("as"));
  for (const auto& m : intercepts) g_variant_builder_add(&markers, "s", m.c_str());
  struct InitData {
    std::string dir;
    GVariant* data;
  };
  // Given again to every new web process, so a process swap keeps the guard.
  g_signal_connect_data(
      context, "initialize-web-process-extensions", G_CALLBACK(+[](WebKitWebContext* ctx, gpointer p) {
        auto* d = static_cast<InitData*>(p);
        webkit_web_context_set_web_process_extensions_directory(ctx, d->dir.c_str());
        webkit_web_context_set_web_process_extensions_initialization_user_data(ctx, d->data);
      }),
      new InitData{extDir, g_variant_ref_sink(g_variant_new(msg::kInitParams, &markers))},
      +[](gpointer p, GClosure*) {
        auto* d = static_cast<InitData*>(p);
        g_variant_unref(d->data);
        delete d;
      },
      GConnectFlags(0));
  return context;
}

class Controller : public platform::WebViewController {
 public:
  explicit Controller(std::shared_ptr<PaymentViewNative> native) : native_(std::move(native)) {}
  void loadUrl(const std::string& url) override {
    onView([url](WebKitWebView* v) { webkit_web_view_load_uri(v, url.c_str()); });
  }
  void reload() override {
    onView([](WebKitWebView* v) { webkit_web_view_reload(v); });
  }
  void evaluate(const std::string& script, std::function<void()> done) override {
    auto end = std::make_shared<EvaluationEnd>(std::move(done));
    onView([script, end](WebKitWebView* v) { evaluateScript(v, script, end); });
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
      if (native->view) f(native->view);
    });
  }
  std::shared_ptr<PaymentViewNative> native_;
};

}  // namespace

std::shared_ptr<PaymentViewNative> createPaymentWebView(GtkEnvironment& env,
                                                        std::shared_ptr<platform::Environment> keepEnv,
                                                        const platform::PaymentWebViewSettings& settings,
                                                        const std::string& url, std::shared_ptr<PaymentViewCore> core) {
  std::vector<std::string> intercepts;
  for (auto m : settings.interceptMainFrameContaining) {
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    intercepts.push_back(std::move(m));
  }
  g_autoptr(WebKitWebContext) context = makeContext(intercepts);
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  if (settings.initScript) {
    // The engine runs the opener's user scripts in the windows its pages open, whatever manager
    // the new view is given; a window with an opener stops the script before it starts, so
    // popups run none. (A window opened with "noopener" is not caught by this.)
    const std::string source =
        "if (window.opener !== null) throw new Error('no user script in a popup');\n" + *settings.initScript;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_autoptr(WebKitSettings) wsettings = makeSettings(settings.userAgent);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", env.session,
                                   "settings", wsettings, "user-content-manager", content, nullptr));
  g_object_ref_sink(view);
  auto native = wire(view, std::move(core), std::move(intercepts));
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
  WebKitWebView* view = std::exchange(native.view, nullptr);
  if (!view) return;
  GtkWidget* widget = GTK_WIDGET(view);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_box_remove(GTK_BOX(parent), widget);
  g_object_unref(view);
}

}  // namespace kv::gtk
