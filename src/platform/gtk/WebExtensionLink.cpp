#include "platform/gtk/WebExtensionLink.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "core/CallJson.h"
#include "core/ReplyHandoff.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "platform/gtk/CallDecoding.h"
#include "platform/gtk/ExtraCaModule.h"
#include "platform/gtk/GtkWebEngine.h"
#include "platform/gtk/MainThread.h"
#include "platform/gtk/webext/WebMessages.h"

namespace kv::gtk {

namespace {

namespace msg = webmsg;

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Takes over `message` (a reference of its own).
void sendReply(WebKitUserMessage* message, bool ok, std::string text) {
  g_autoptr(WebKitUserMessage) owned = message;
  auto* reply = webkit_user_message_new(msg::kReply, g_variant_new("(b@ay)", ok, msg::textBytes(std::move(text))));
  webkit_user_message_send_reply(owned, reply);
}

// How long the UI thread waits for a call's reply before going back to its main loop. Enough for
// an action that needs no input or output, the core loop's wake-up included; longer ones are
// answered through the main loop.
constexpr std::chrono::microseconds kQuickReplyWait{100};

// One call on its way from the UI thread to the core loop and back.
struct CallReturn {
  ReplyHandoff handoff;
  // UI posts counted when the call left the UI thread. Work queued for the UI thread since then
  // (a window change, an event for the page) must not be overtaken by the reply.
  std::uint64_t postsBefore = mainThreadPosts();
};

// Core loop: gives a call's reply to the UI thread, which sends it.
void handBack(const std::shared_ptr<CallReturn>& back, WebKitUserMessage* message, ReplyHandoff::Reply reply) {
  if (mainThreadPosts() != back->postsBefore) {
    back->handoff.withdraw();
  } else if (back->handoff.offer(std::move(reply))) {
    return;
  } else {
    reply = back->handoff.take();
  }
  Runtime::instance().postToUi(
      [message, reply = std::move(reply)]() mutable { sendReply(message, reply.ok, std::move(reply.text)); });
}

// Takes over `message` (a reference of its own).
void handleCall(WebKitWebView* view, WebKitUserMessage* message, std::function<ScriptHandlers&()> handlers) {
  auto decoded = decodeCall(webkit_user_message_get_parameters(message));
  if (auto* refused = std::get_if<std::string>(&decoded)) {
    sendReply(message, false, std::move(*refused));
    return;
  }
  auto& call = std::get<DecodedCall>(decoded);
  // A call from a page this view no longer shows (its process was swapped) is not answered.
  if (call.caller.pageId != webkit_web_view_get_page_id(view)) {
    sendReply(message, false, "The calling page is no longer shown");
    return;
  }
  auto back = std::make_shared<CallReturn>();
  Runtime::instance().postToCore([handlers = std::move(handlers), name = std::move(call.handler),
                                  caller = std::move(call.caller), args = std::move(call.args), message,
                                  back]() mutable {
    auto& map = handlers();
    auto it = map.find(name);
    if (it == map.end()) {
      handBack(back, message, {false, "No handler named " + name});
      return;
    }
    auto work = [](platform::ScriptHandler handler, platform::CallerFrame caller, nlohmann::ordered_json args,
                   WebKitUserMessage* message, std::shared_ptr<CallReturn> back) -> asio::awaitable<void> {
      ReplyHandoff::Reply reply{true, {}};
      try {
        reply.text = replyJsonText(co_await handler(caller, std::move(args)));
      } catch (const std::exception& e) {
        reply = {false, replyErrorText(e)};
      }
      handBack(back, message, std::move(reply));
    };
    spawnGuarded(Runtime::instance().core(), work(it->second, caller, std::move(args), message, back));
  });
  if (back->handoff.await(kQuickReplyWait)) {
    auto reply = back->handoff.take();
    sendReply(message, reply.ok, std::move(reply.text));
  }
}

}  // namespace

MainFrameGuard::MainFrameGuard(const std::vector<std::string>& markers) {
  for (const auto& m : markers) markers_.push_back(lowered(m));
}

bool MainFrameGuard::guards(const std::string& address) const {
  const std::string low = lowered(address);
  return std::any_of(markers_.begin(), markers_.end(),
                     [&](const std::string& m) { return low.find(m) != std::string::npos; });
}

bool MainFrameGuard::firstReport(const std::string& address) {
  if (address == lastReported_) return false;
  lastReported_ = address;
  return true;
}

unsigned webProcessMemoryLimitMb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  constexpr unsigned kCeilingMb = 2048;
  if (pages <= 0 || pageSize <= 0) return kCeilingMb;
  const auto halfMb =
      static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) / 2 / (1024 * 1024);
  return static_cast<unsigned>(std::clamp<unsigned long long>(halfMb, 256, kCeilingMb));
}

platform::WebProcessEnd webProcessEnd(int reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return platform::WebProcessEnd::memoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return platform::WebProcessEnd::terminated;
    default:
      return platform::WebProcessEnd::crashed;
  }
}

namespace {

// A leaking page is ended before it takes the desktop down with it; a working one stays far below
// the limit. The engine frees caches from a third of the limit and more from half of it, and
// measures every 10 s (its default 30 s lets a fast leak run too far).
// The views of each guarded context, for the guard's reports that reach the context.
struct InterceptTarget {
  WebKitWebView* view;  // not owned: the entry ends with the view
  std::function<void(const std::string&)> report;
};
std::map<WebKitWebContext*, std::vector<InterceptTarget>>& interceptTargets() {
  static std::map<WebKitWebContext*, std::vector<InterceptTarget>> targets;
  return targets;
}

// The view a report is for. A page swapped into a new process for a cross-site navigation has a
// new page id there until it commits, so when no view has the id: the context's only view, or its
// only view that is loading.
const InterceptTarget* targetOf(const std::vector<InterceptTarget>& views, guint64 page) {
  for (const auto& t : views) {
    if (webkit_web_view_get_page_id(t.view) == page) return &t;
  }
  if (views.size() == 1) return &views.front();
  const InterceptTarget* loading = nullptr;
  for (const auto& t : views) {
    if (!webkit_web_view_is_loading(t.view)) continue;
    if (loading) return nullptr;
    loading = &t;
  }
  return loading;
}

gboolean onContextMessage(WebKitWebContext* context, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != msg::kIntercepted) return FALSE;
  GVariant* p = webkit_user_message_get_parameters(message);
  if (!p || !g_variant_is_of_type(p, G_VARIANT_TYPE(msg::kInterceptedParams))) return TRUE;
  guint64 page = 0;
  const char* address = nullptr;
  g_variant_get(p, msg::kInterceptedParams, &page, &address);
  const auto views = interceptTargets().find(context);
  if (views == interceptTargets().end()) return TRUE;
  // Copied: the report may close the view, which ends its entry.
  if (const auto* target = targetOf(views->second, page)) {
    std::function<void(const std::string&)>(target->report)(address);
  }
  return TRUE;
}

WebKitMemoryPressureSettings* memoryPressureSettings() {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, webProcessMemoryLimitMb());
  webkit_memory_pressure_settings_set_conservative_threshold(s, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(s, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(s, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(s, 10);
  return s;
}

}  // namespace

WebKitWebContext* newGuardedContext(const MainFrameGuard& guard, bool corsFreeForShellOnly,
                                    std::shared_ptr<const TopFrameScript> script) {
  g_autoptr(WebKitMemoryPressureSettings) memory = memoryPressureSettings();
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  const auto extDir = webExtensionDir().string();
  webkit_web_context_add_path_to_sandbox(context, extDir.c_str(), TRUE);
  if (const auto tls = extraCaModuleFolder()) webkit_web_context_add_path_to_sandbox(context, tls->c_str(), TRUE);
  struct InitData {
    std::string dir;
    std::vector<std::string> markers;
    bool corsFreeForShellOnly;
    std::shared_ptr<const TopFrameScript> script;
  };
  g_signal_connect(context, "user-message-received", G_CALLBACK(onContextMessage), nullptr);
  g_signal_connect_data(
      context, "initialize-web-process-extensions", G_CALLBACK(+[](WebKitWebContext* ctx, gpointer p) {
        auto* d = static_cast<InitData*>(p);
        GVariantBuilder markers;
        g_variant_builder_init(&markers, G_VARIANT_TYPE("as"));
        for (const auto& m : d->markers) g_variant_builder_add(&markers, "s", m.c_str());
        // Built when each process starts: the script's page is known by then.
        GVariant* data = g_variant_new(msg::kInitParams, &markers, d->corsFreeForShellOnly,
                                       d->script ? d->script->pageId : 0, d->script ? d->script->source.c_str() : "");
        webkit_web_context_set_web_process_extensions_directory(ctx, d->dir.c_str());
        webkit_web_context_set_web_process_extensions_initialization_user_data(ctx, data);
      }),
      new InitData{extDir, guard.markers(), corsFreeForShellOnly, std::move(script)},
      +[](gpointer p, GClosure*) { delete static_cast<InitData*>(p); }, GConnectFlags(0));
  return context;
}

bool isCancellation(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

void addDocumentStartScript(WebKitUserContentManager* content, const std::string& source, bool allFrames) {
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      source.c_str(), allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
}

bool routeExtensionMessage(WebKitWebView* view, WebKitUserMessage* message, std::function<ScriptHandlers&()> handlers) {
  const std::string_view name = webkit_user_message_get_name(message);
  if (name != msg::kCall) return false;
  handleCall(view, WEBKIT_USER_MESSAGE(g_object_ref(message)), std::move(handlers));
  return true;
}

void onIntercepted(WebKitWebView* view, std::function<void(const std::string&)> intercepted) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  interceptTargets()[context].push_back({view, std::move(intercepted)});
  g_object_weak_ref(
      G_OBJECT(view),
      +[](gpointer context, GObject* gone) {
        auto& targets = interceptTargets();
        const auto views = targets.find(static_cast<WebKitWebContext*>(context));
        if (views == targets.end()) return;
        std::erase_if(views->second, [gone](const InterceptTarget& t) { return G_OBJECT(t.view) == gone; });
        if (views->second.empty()) targets.erase(views);
      },
      context);
}

}  // namespace kv::gtk
