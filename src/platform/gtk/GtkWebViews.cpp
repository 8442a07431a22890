#include "platform/gtk/GtkWebViews.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/ConsoleFormat.h"
#include "platform/ConsoleRateLimit.h"
#include "platform/gtk/ConsoleRelayScript.h"
#include "platform/gtk/EvaluateScript.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkWebEngine.h"
#include "platform/gtk/PermissionPolicy.h"
#include "platform/gtk/WebExtensionLink.h"

namespace kv::gtk {

namespace {

constexpr Logger kLog{tags::AppShell};

// The native side of one web view. Lives on the UI thread only.
struct NativeView {
  WebKitWebView* view = nullptr;         // owned; null once closed
  WebKitWebContext* context = nullptr;   // owned; null once closed
  GObjectPtr<GCancellable> cancellable;  // the view's pending work; cancelled when it closes
  WebViewHost* host = nullptr;
  bool loadFailed = false;
  // A load asked of the view has not started yet. The engine reports a superseded load's end late:
  // a navigation the guard cancelled commits and finishes after the next load was asked for, and
  // the view then names the next page. Until a load starts, no event is this page's.
  bool awaitingStart = false;
  MainFrameGuard guard;
  GtkEnvironment* env = nullptr;  // kept alive by the view
};

void startLoad(NativeView& n, const std::string& url) {
  n.awaitingStart = true;
  webkit_web_view_load_uri(n.view, url.c_str());
}

// The core side: the handlers the page may call and the callbacks into the screen model.
struct CoreView {
  platform::WebViewCallbacks callbacks;
  std::map<std::string, platform::ScriptHandler> handlers;
  platform::ConsoleRateLimit consoleLimit;
};

// Loads `url` once the session carries the file server's access cookie. A refused cookie fails
// the load, as a refusal by the engine would. UI thread; the view must still be there.
void loadPage(const std::shared_ptr<NativeView>& native, const std::shared_ptr<CoreView>& core, std::string url) {
  // Asked now, even if it starts once the cookie is in: a superseded load may end meanwhile.
  native->awaitingStart = true;
  native->env->whenCookieSet([native, core, url = std::move(url)](const std::optional<std::string>& failure) {
    if (!native->view) return;
    if (!failure) {
      kLog.debug("Page load asked: " + url);
      startLoad(*native, url);
      return;
    }
    platform::LoadError e{url, true, "cookie-refused", *failure};
    Runtime::instance().postToCore([core, e] {
      if (core->callbacks.loadError) core->callbacks.loadError(e);
    });
  });
}

class Controller : public platform::WebViewController, public std::enable_shared_from_this<Controller> {
 public:
  Controller(std::shared_ptr<NativeView> native, std::shared_ptr<CoreView> core)
      : native_(std::move(native)), core_(std::move(core)) {}

  void loadUrl(const std::string& url) override {
    Runtime::instance().postToUi([native = native_, core = core_, url] {
      if (native->view) loadPage(native, core, url);
    });
  }
  void reload() override {
    onView([](NativeView& n) {
      n.awaitingStart = true;
      webkit_web_view_reload(n.view);
    });
  }
  void evaluate(const std::string& script, std::function<void()> done) override {
    auto end = std::make_shared<EvaluationEnd>(std::move(done));
    onView([script, end](NativeView& n) { evaluateScript(n.view, script, end, n.cancellable.get()); });
  }

  void addScriptHandler(const std::string& name, platform::ScriptHandler handler) override {
    core_->handlers[name] = std::move(handler);
  }
  void close() override {
    core_->handlers.clear();
    onView([](NativeView& n) {
      g_autoptr(WebKitWebContext) context = std::exchange(n.context, nullptr);
      g_autoptr(WebKitWebView) view = std::exchange(n.view, nullptr);
      g_cancellable_cancel(n.cancellable.get());
      n.host->detachWebView(GTK_WIDGET(view));
    });
  }

 private:
  template <class F>
  void onView(F f) {
    Runtime::instance().postToUi([native = native_, f = std::move(f)] {
      if (native->view) f(*native);
    });
  }
  std::shared_ptr<NativeView> native_;
  std::shared_ptr<CoreView> core_;
};

struct Signals {
  std::shared_ptr<NativeView> native;
  std::shared_ptr<CoreView> core;
  GObjectPtr<WebKitUserContentManager> content;
  ~Signals() {
    if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
  }
};

void toCore(const Signals* s, std::function<void(CoreView&)> fn) {
  Runtime::instance().postToCore([core = s->core, fn = std::move(fn)] { fn(*core); });
}

std::string errorType(const GError* error) {
  if (error->domain == G_IO_ERROR) {
    g_autoptr(GEnumClass) cls = static_cast<GEnumClass*>(g_type_class_ref(G_TYPE_IO_ERROR_ENUM));
    const GEnumValue* v = g_enum_get_value(cls, error->code);
    return v ? v->value_nick : "io-error";
  }
  return std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  auto& native = *s->native;
  // The stages of a start and of each page load, with their times.
  static constexpr const char* kLoadEvents[] = {"started", "redirected", "committed", "finished"};
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) {
    const char* at = webkit_web_view_get_uri(view);
    kLog.debug(std::string("Page load ") + kLoadEvents[event] + ": " + (at ? at : ""));
  }
  if (event == WEBKIT_LOAD_STARTED) {
    native.awaitingStart = false;
    native.loadFailed = false;
  }
  if (native.awaitingStart) return;
  if (event == WEBKIT_LOAD_COMMITTED) native.guard.committed();
  if (event != WEBKIT_LOAD_FINISHED || native.loadFailed) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::optional<std::string> url = uri ? std::optional<std::string>(uri) : std::nullopt;
  toCore(s, [url](CoreView& c) {
    if (c.callbacks.pageFinished) c.callbacks.pageFinished(url);
  });
}

void reportIntercepted(Signals* s, const std::string& address) {
  if (!s->native->guard.firstReport(address)) return;
  platform::NavigationRequest request{address, true};
  toCore(s, [request](CoreView& c) {
    if (c.callbacks.navigation) c.callbacks.navigation(request);
  });
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  // The failure of a superseded load is not the next page's; the guard still hears of it.
  const bool superseded = s->native->awaitingStart;
  if (!superseded) s->native->loadFailed = true;
  const std::string address = uri ? uri : "";
  kLog.debug("Page load failed: " + address + " (" + errorType(error) + ": " + error->message + ")");
  if (isCancellation(error)) {
    // The web process extension cancels guarded navigations before their request is sent; the
    // cancellation is how the view learns of them (a message from a page in a process that is
    // being swapped in can be lost).
    if (s->native->guard.guards(address)) reportIntercepted(s, address);
    return TRUE;
  }
  if (superseded) return TRUE;
  platform::LoadError e{address, true, errorType(error), error->message};
  toCore(s, [e](CoreView& c) {
    if (c.callbacks.loadError) c.callbacks.loadError(e);
  });
  return TRUE;  // no engine error page: the screen shows its own
}

// The backstop of the web process guard: a guarded address whose response reaches the main frame
// is refused before the page shows it, and reported unless the guard reported it already. Only the
// response names its frame; the engine's navigation actions do not say which frame they are for.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  auto* s = static_cast<Signals*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string address = uri ? uri : "";
  if (!s->native->guard.guards(address)) return FALSE;
  reportIntercepted(s, address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void onResourceFailed(WebKitWebResource* resource, GError* error, gpointer data) {
  if (isCancellation(error)) return;
  auto* s = static_cast<Signals*>(data);
  platform::LoadError e{webkit_web_resource_get_uri(resource), false, errorType(error), error->message};
  toCore(s, [e](CoreView& c) {
    if (c.callbacks.loadError) c.callbacks.loadError(e);
  });
}

void onResourceTlsFailed(WebKitWebResource* resource, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  platform::LoadError e{webkit_web_resource_get_uri(resource), false, "tls-error",
                        "the server's certificate is not trusted"};
  toCore(s, [e](CoreView& c) {
    if (c.callbacks.loadError) c.callbacks.loadError(e);
  });
}

// A sub-frame's document. The engine marks it "iframe" only on potentially trustworthy addresses;
// elsewhere it is a request that asks for HTML first and is not the main frame's document.
bool isFrameDocument(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (dest) return std::string_view(dest) == "iframe";
  const char* accept = headers ? soup_message_headers_get_one(headers, "Accept") : nullptr;
  return accept && g_str_has_prefix(accept, "text/html") && resource != webkit_web_view_get_main_resource(view);
}

void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data) {
  if (isFrameDocument(view, resource, request)) {
    g_signal_connect(resource, "failed", G_CALLBACK(onResourceFailed), data);
    g_signal_connect(resource, "failed-with-tls-errors", G_CALLBACK(onResourceTlsFailed), data);
  }
}

gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  return routeExtensionMessage(view, message, [core = s->core]() -> ScriptHandlers& { return core->handlers; });
}

void onConsoleMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  g_autofree char* json = jsc_value_to_json(value, 0);
  if (!json) {
    jsc_context_clear_exception(jsc_value_get_context(value));
    return;
  }
  auto message = platform::parseConsoleMessage(json);
  if (!message) return;
  toCore(s, [message = std::move(*message)](CoreView& c) mutable {
    platform::ConsoleRateLimit::cut(message.text);
    const auto decision = c.consoleLimit.admit(Clock::instance().monotonic(), message.text.size());
    if (!decision.admit) return;
    if (decision.droppedBefore > 0) {
      kLog.warn("Dropped " + std::to_string(decision.droppedBefore) +
                " console messages of the page: too many, too fast");
    }
    if (c.callbacks.console) c.callbacks.console(message.level, message.text);
  });
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  const bool grant = grantedInSdkView(request);
  kLog.debug(std::string(grant ? "Granted " : "Refused ") + G_OBJECT_TYPE_NAME(request));
  if (grant) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void requestBack(Signals* s) {
  toCore(s, [](CoreView& c) {
    if (c.callbacks.backRequested) c.callbacks.backRequested();
  });
}

void onBackButton(GtkGestureClick* gesture, int, double, double, gpointer data) {
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  requestBack(static_cast<Signals*>(data));
}

gboolean onKeyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
  const auto mods = state & gtk_accelerator_get_default_mod_mask();
  if (mods == GDK_ALT_MASK && (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left)) {
    requestBack(static_cast<Signals*>(data));
    return TRUE;
  }
  return FALSE;
}

void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto end = webProcessEnd(reason);
  toCore(static_cast<Signals*>(data), [end](CoreView& c) {
    if (c.callbacks.processEnded) c.callbacks.processEnded(end);
  });
}

WebKitSettings* makeSettings(const platform::WebViewSettings& s) {
  WebKitSettings* w = webkit_settings_new();
  webkit_settings_set_enable_javascript(w, s.scriptsEnabled);
  webkit_settings_set_enable_developer_extras(w, s.developerTools);
  webkit_settings_set_media_playback_requires_user_gesture(w, !s.mediaWithoutGesture);
  webkit_settings_set_javascript_can_open_windows_automatically(w, s.multipleWindows);
  webkit_settings_set_enable_back_forward_navigation_gestures(w, FALSE);
  webkit_settings_set_enable_page_cache(w, s.cacheEnabled);
  return w;
}

void createOnUi(GtkEnvironment* env, std::shared_ptr<platform::Environment> keepEnv, WebViewHost* host,
                platform::WebViewSettings settings, std::string initialUrl, platform::WebViewCallbacks callbacks) {
  kLog.debug("Web view creation started");
  MainFrameGuard guard(settings.interceptMainFrameContaining);
  WebKitWebContext* context = newGuardedContext(guard, true);
  webkit_web_context_set_cache_model(
      context, settings.cacheEnabled ? WEBKIT_CACHE_MODEL_WEB_BROWSER : WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  addDocumentStartScript(content, kConsoleRelayScript, true);
  webkit_user_content_manager_register_script_message_handler(content, "kvConsole", nullptr);

  g_autoptr(WebKitSettings) wsettings = makeSettings(settings);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", env->session,
                                   "settings", wsettings, "user-content-manager", content, nullptr));
  g_object_ref_sink(view);

  auto native = std::make_shared<NativeView>(NativeView{view, context, GObjectPtr<GCancellable>(g_cancellable_new()),
                                                        host, false, false, std::move(guard), env});
  auto core = std::make_shared<CoreView>(CoreView{std::move(callbacks), {}});
  auto* signals = new Signals{native, core, GObjectPtr<WebKitUserContentManager>(content)};
  // The signal data lives as long as the view; the environment too.
  g_object_set_data_full(
      G_OBJECT(view), "kv-signals", signals, +[](gpointer p) { delete static_cast<Signals*>(p); });
  g_object_set_data_full(
      G_OBJECT(view), "kv-environment", new std::shared_ptr<platform::Environment>(keepEnv),
      +[](gpointer p) { delete static_cast<std::shared_ptr<platform::Environment>*>(p); });

  // The pages come from the local file server and talk to their own back ends directly: requests
  // to any http(s) address need no CORS headers. Frames keep the same-origin policy, so a frame of
  // another origin can neither script the page nor borrow its bridge.
  static const char* const kAnyWebAddress[] = {"https://*/*", "http://*/*", nullptr};
  webkit_web_view_set_cors_allowlist(view, kAnyWebAddress);
  if (settings.transparentBackground) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!settings.defaultContextMenu) {
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;
                     }),
                     nullptr);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), signals);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), signals);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), signals);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(onResourceLoadStarted), signals);
  g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), signals);
  onIntercepted(view, [signals, view](const std::string& address) {
    // A cross-site navigation is cancelled in the process it was being swapped into; until it is
    // stopped, the next load of the page would run in a page no message leaves.
    webkit_web_view_stop_loading(view);
    reportIntercepted(signals, address);
  });
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessTerminated), signals);
  g_signal_connect(content, "script-message-received::kvConsole", G_CALLBACK(onConsoleMessage), signals);

  GtkGesture* back = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(back), 8);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(back), GTK_PHASE_CAPTURE);
  g_signal_connect(back, "pressed", G_CALLBACK(onBackButton), signals);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(back));
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(onKeyPressed), signals);
  gtk_widget_add_controller(GTK_WIDGET(view), keys);

  host->attachWebView(GTK_WIDGET(view));
  // The first web view sets up the engine's own GL display, which leaves no GL context current on
  // this thread while the toolkit still takes its own for current: its next frame would draw with
  // no context (on Wayland GTK 4.8 aborts in its texture cache). Forgetting it makes the toolkit
  // bind its context again.
  gdk_gl_context_clear_current();
  kLog.debug("Web view created");
  // A blank first page starts the engine's web process now, while the page to show is still
  // being prepared; it needs no cookie.
  if (initialUrl.rfind("about:", 0) == 0) {
    startLoad(*native, initialUrl);
  } else {
    loadPage(native, core, std::move(initialUrl));
  }

  auto controller = std::make_shared<Controller>(native, core);
  Runtime::instance().postToCore([core, controller] {
    if (core->callbacks.created) core->callbacks.created(controller);
  });
}

}  // namespace

void GtkWebViews::createWebView(std::shared_ptr<platform::Environment> environment, platform::WebViewSettings settings,
                                std::string initialUrl, platform::WebViewCallbacks callbacks) {
  auto* env = dynamic_cast<GtkEnvironment*>(environment.get());
  if (!env) throw Error("The web view needs an environment of this front end");
  Runtime::instance().postToUi([env, environment, host = &host_, settings = std::move(settings),
                                initialUrl = std::move(initialUrl), callbacks = std::move(callbacks)]() mutable {
    createOnUi(env, std::move(environment), host, std::move(settings), std::move(initialUrl), std::move(callbacks));
  });
}

}  // namespace kv::gtk
