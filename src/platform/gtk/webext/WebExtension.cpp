// The web process extension: defines window.kvshell.callHandler in every frame, carries each call
// to the UI process with the caller's identity, and cancels guarded main-frame navigations before
// their request is sent.
#include <webkit/webkit-web-process-extension.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gtk/webext/WebMessages.h"

namespace {

namespace msg = kv::gtk::webmsg;

struct ExtensionState {
  WebKitWebProcessExtension* extension = nullptr;
  std::vector<std::string> intercepts;
  // Requests freed from CORS go out only for documents of `shellOrigin`, the origin of the last
  // main-frame document the shell itself (not a page) asked for.
  bool corsFreeForShellOnly = false;
  std::string shellOrigin;
  // The page whose top-frame documents run `topFrameScript` at their start; 0 for none.
  guint64 scriptPage = 0;
  std::string topFrameScript;
  WebKitScriptWorld* isolatedWorld = nullptr;
  // Per frame, how many times its window was replaced; a function from an older window is stale.
  std::unordered_map<guint64, guint64> windowGeneration;
};

ExtensionState* state() {
  static ExtensionState s;
  return &s;
}

// What one definition of callHandler is bound to.
struct Binding {
  GWeakRef page;
  GWeakRef frame;
  guint64 frameId = 0;
  guint64 generation = 0;
  // The origin belongs to the document; a window keeps its document until its address changes
  // (the first blank document of a frame is the one case of a window taking a new document).
  std::string originOf;
  std::string origin;
};

void freeBinding(gpointer data) {
  auto* b = static_cast<Binding*>(data);
  g_weak_ref_clear(&b->page);
  g_weak_ref_clear(&b->frame);
  delete b;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A promise that rejects with an Error built by the engine itself, so a page that replaced
// Error or Promise cannot change what the caller receives.
void throwingExecutor(JSCValue*, JSCValue*, gpointer text) {
  jsc_context_throw_with_name(jsc_context_get_current(), "Error", static_cast<const char*>(text));
}

JSCValue* rejected(JSCContext* ctx, const std::string& text) {
  return jsc_value_new_promise(ctx, throwingExecutor, const_cast<char*>(text.c_str()));
}

// A call waiting for its reply; holds a reference of the context and of the promise's resolve.
struct PendingCall {
  JSCContext* context = nullptr;
  JSCValue* resolve = nullptr;
};

void captureResolve(JSCValue* resolve, JSCValue*, gpointer data) {
  static_cast<PendingCall*>(data)->resolve = JSC_VALUE(g_object_ref(resolve));
}

// Ends `call` (taken over) with the reply's JSON or, failed, a rejection with `text`; no text
// or JSON that does not parse is a malformed reply.
void settle(PendingCall* call, bool ok, const char* text) {
  std::unique_ptr<PendingCall> held(call);
  g_autoptr(JSCContext) context = held->context;
  g_autoptr(JSCValue) resolve = held->resolve;
  g_autoptr(JSCValue) value = nullptr;
  if (ok) {
    value = jsc_value_new_from_json(context, text);
    if (!value) jsc_context_clear_exception(context);
  }
  if (!text || (ok && !value)) {
    ok = false;
    text = "Malformed reply";
  }
  if (!ok) value = rejected(context, text);
  g_autoptr(JSCValue) r = jsc_value_function_call(resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    settle(call, false, error ? error->message : "No reply");
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  gboolean ok = FALSE;
  g_autoptr(GVariant) bytes = nullptr;
  std::optional<std::string_view> text;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(msg::kReplyParams))) {
    g_variant_get(params, "(b@ay)", &ok, &bytes);
    text = msg::bytesText(bytes);
  }
  settle(call, text && ok, text ? text->data() : nullptr);
}

std::string frameOrigin(WebKitFrame* frame) {
  // The extension API has no origin; an isolated world reads it where page script cannot
  // interfere with `self`.
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, state()->isolatedWorld);
  g_autoptr(JSCValue) v = jsc_context_evaluate(ctx, "self.origin", -1);
  if (!v || !jsc_value_is_string(v)) return "null";
  g_autofree char* origin = jsc_value_to_string(v);
  return origin;
}

bool validHandlerName(JSCValue* name) {
  if (!jsc_value_is_string(name)) return false;
  // Checked on the JSON form: an embedded NUL would otherwise cut the name short.
  g_autofree char* json = jsc_value_to_json(name, 0);
  if (!json) return false;
  // "\"" + a letter or underscore (the payment relay's name starts with two) + up to 63 letters,
  // digits or underscores + "\""
  const std::string_view text(json);
  bool ok = text.size() >= 3 && text.size() <= 66 && text.front() == '"' && text.back() == '"' &&
            (g_ascii_isalpha(text[1]) || text[1] == '_');
  for (size_t i = 2; ok && i + 1 < text.size(); ++i) {
    ok = g_ascii_isalnum(text[i]) || text[i] == '_';
  }
  return ok;
}

JSCValue* callHandler(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* ctx = jsc_context_get_current();

  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
  if (!frame || !page || state()->windowGeneration[binding->frameId] != binding->generation) {
    return rejected(ctx, "The calling window is no longer shown");
  }
  if (args->len < 1 || !validHandlerName(static_cast<JSCValue*>(g_ptr_array_index(args, 0)))) {
    return rejected(ctx, "callHandler needs a handler name");
  }
  g_autofree char* name = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));

  g_autoptr(GPtrArray) rest = g_ptr_array_new();
  for (guint i = 1; i < args->len; ++i) g_ptr_array_add(rest, g_ptr_array_index(args, i));
  g_autoptr(JSCValue) array = jsc_value_new_array_from_garray(ctx, rest);
  g_autofree char* argsJson = jsc_value_to_json(array, 0);
  if (!argsJson) {
    jsc_context_clear_exception(ctx);
    return rejected(ctx, "The arguments cannot be sent as JSON");
  }

  auto* call = new PendingCall{JSC_CONTEXT(g_object_ref(ctx)), nullptr};
  JSCValue* promise = jsc_value_new_promise(ctx, captureResolve, call);

  const char* uri = webkit_frame_get_uri(frame);
  if (binding->origin.empty() || binding->originOf != (uri ? uri : "")) {
    binding->origin = frameOrigin(frame);
    binding->originOf = uri ? uri : "";
  }
  const std::string& origin = binding->origin;
  const gsize argsSize = std::strlen(argsJson);
  GVariant* params = g_variant_new("(s@ayttbs)", name, msg::textBytes(g_steal_pointer(&argsJson), argsSize),
                                   webkit_web_page_get_id(page), webkit_frame_get_id(frame),
                                   webkit_frame_is_main_frame(frame), origin.c_str());
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(msg::kCall, params), nullptr, onReply, call);
  return promise;
}

// The shell's script for one page's top frame, run as the page's own script before any other.
// Its text is run as it is, so a leading "use strict" holds. Blank documents (a frame's first one)
// are not pages of the flow and run nothing.
void runTopFrameScript(WebKitWebPage* page, WebKitFrame* frame, JSCContext* ctx) {
  const auto* s = state();
  if (s->topFrameScript.empty() || webkit_web_page_get_id(page) != s->scriptPage ||
      !webkit_frame_is_main_frame(frame)) {
    return;
  }
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !*uri || g_str_has_prefix(uri, "about:")) return;
  g_autoptr(JSCValue) result =
      jsc_context_evaluate_with_source_uri(ctx, s->topFrameScript.c_str(), -1, "kvshell://init-script", 1);
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    // Reported where the page's own errors go.
    g_autofree char* report = jsc_exception_report(e);
    jsc_context_clear_exception(ctx);
    g_autoptr(JSCValue) console = jsc_context_get_value(ctx, "console");
    if (console && jsc_value_is_object(console)) {
      g_autoptr(JSCValue) r = jsc_value_object_invoke_method(console, "error", G_TYPE_STRING, report, G_TYPE_NONE);
      jsc_context_clear_exception(ctx);
    }
  }
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(ctx);
  // A popup's first blank document is cleared twice on the same global: keep the first binding.
  if (jsc_value_object_has_property(global, "kvshell")) return;
  auto* binding = new Binding{};
  g_weak_ref_init(&binding->page, page);
  g_weak_ref_init(&binding->frame, frame);
  binding->frameId = webkit_frame_get_id(frame);
  binding->generation = ++state()->windowGeneration[binding->frameId];

  g_autoptr(JSCValue) fn = jsc_value_new_function_variadic(ctx, "callHandler", G_CALLBACK(callHandler), binding,
                                                           freeBinding, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) kvshell = jsc_value_new_object(ctx, nullptr, nullptr);
  jsc_value_object_define_property_data(kvshell, "callHandler", JSC_VALUE_PROPERTY_ENUMERABLE, fn);
  // No page script has run yet, so Object.freeze is still the engine's own.
  g_autoptr(JSCValue) freeze = jsc_context_evaluate(ctx, "Object.freeze", -1);
  g_autoptr(JSCValue) frozen = jsc_value_function_call(freeze, JSC_TYPE_VALUE, kvshell, G_TYPE_NONE);
  jsc_value_object_define_property_data(global, "kvshell", JSC_VALUE_PROPERTY_ENUMERABLE, kvshell);
  runTopFrameScript(page, frame, ctx);
}

// Whether a request loads the top frame's document. "document" is only ever the top frame (sub-frames
// say "iframe"), but the engine sends that header only to potentially trustworthy addresses. Without
// it: the request for the address the page is navigating to (the page's address turns to it when
// the load starts), or a redirect of the page's own document request.
bool isTopDocument(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (dest) return std::string_view(dest) == "document";
  const char* pageUri = webkit_web_page_get_uri(page);
  if (!pageUri) return false;
  const char* uri = webkit_uri_request_get_uri(request);
  const char* redirected = redirect ? webkit_uri_response_get_uri(redirect) : nullptr;
  return (uri && std::string_view(uri) == pageUri) || (redirected && std::string_view(redirected) == pageUri);
}

// "scheme://host[:port]" of an absolute http(s) address; "" for anything else.
std::string originOf(const char* address) {
  if (!address) return "";
  g_autoptr(GUri) uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return "";
  const std::string scheme = lower(g_uri_get_scheme(uri));
  if (scheme != "https" && scheme != "http") return "";
  std::string origin = scheme + "://" + lower(g_uri_get_host(uri));
  const int port = g_uri_get_port(uri);
  if (port > 0 && !(scheme == "https" && port == 443) && !(scheme == "http" && port == 80)) {
    origin += ":" + std::to_string(port);
  }
  return origin;
}

// The view frees fetch and XHR of every frame from CORS; the engine then sends them as "no-cors"
// requests for "empty" destinations. Of those, a cross-origin one goes out only when it comes
// from a document of the shell's origin, as its Referer tells (a frame can hide its referrer but
// never claim another origin's). Plain-http addresses carry no fetch metadata and pass.
bool foreignCorsFreeRequest(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return false;
  auto header = [&](const char* name) {
    const char* v = soup_message_headers_get_one(headers, name);
    return std::string_view(v ? v : "");
  };
  if (header("Sec-Fetch-Dest") == "document" && header("Sec-Fetch-Site") == "none") {
    state()->shellOrigin = originOf(webkit_uri_request_get_uri(request));
    return false;
  }
  if (header("Sec-Fetch-Mode") != "no-cors" || header("Sec-Fetch-Dest") != "empty" ||
      header("Sec-Fetch-Site") == "same-origin" || state()->shellOrigin.empty()) {
    return false;
  }
  const std::string referrer(header("Referer"));
  return originOf(referrer.c_str()) != state()->shellOrigin;
}

gboolean onSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect, gpointer) {
  if (state()->corsFreeForShellOnly && foreignCorsFreeRequest(request)) return TRUE;
  if (state()->intercepts.empty() || !isTopDocument(page, request, redirect)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string address = uri ? uri : "";
  const std::string lowered = lower(address);
  for (const auto& marker : state()->intercepts) {
    if (lowered.find(marker) != std::string::npos) {
      // The view may also see the cancellation; it reports the address once.
      auto* message = webkit_user_message_new(
          msg::kIntercepted, g_variant_new(msg::kInterceptedParams, webkit_web_page_get_id(page), address.c_str()));
      webkit_web_process_extension_send_message_to_context(state()->extension, message, nullptr, nullptr, nullptr);
      return TRUE;
    }
  }
  return FALSE;
}

void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant* data) {
  auto* s = state();
  s->extension = extension;
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(msg::kInitParams))) {
    g_autoptr(GVariantIter) iter = nullptr;
    gboolean corsFreeForShellOnly = FALSE;
    g_autofree char* script = nullptr;
    g_variant_get(data, msg::kInitParams, &iter, &corsFreeForShellOnly, &s->scriptPage, &script);
    s->corsFreeForShellOnly = corsFreeForShellOnly;
    s->topFrameScript = script;
    const char* marker = nullptr;
    while (g_variant_iter_loop(iter, "&s", &marker)) {
      if (*marker) s->intercepts.push_back(lower(marker));
    }
  }
  s->isolatedWorld = webkit_script_world_new();
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                   nullptr);
}
