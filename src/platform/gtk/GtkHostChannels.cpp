/*
 * Serves two host channels: one switches the window's full-screen state, the other holds or
 * releases a single idle inhibition. invoke picks a coroutine, which gives awaitUi a start
 * function whose done callback delivers the result. What can't be answered at once lives in a heap
 * object, SwitchWait or InhibitCall, which sits in a set of the owner and deletes itself when it
 * ends. For the wakelock the session manager is asked over D-Bus first, then the desktop portal if
 * that service is absent. The destructor answers whoever still waits and cuts the remaining D-Bus
 * calls off from the object.
 */
#include "platform/gtk/GtkHostChannels.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkUi.h"
#include "platform/gtk/UiCompletion.h"

namespace kv::gtk {

namespace {

using platform::ChannelResult;

// How long the window manager gets to apply a full-screen switch.
constexpr guint kSwitchWaitMs = 2000;
// How long a page waits for the session to take an idle inhibition.
constexpr guint kInhibitLimitMs = 3000;
constexpr guint kIdleFlag = 8;  // the session manager's and the portal's "idle"
constexpr const char* kInhibitReason = "Keeps the display on while the application asks for it";

ChannelResult answer(bool value) {
  ChannelResult r;
  r.value = value;
  return r;
}

ChannelResult platformError(std::string code, std::string message) {
  ChannelResult r;
  r.kind = ChannelResult::Kind::platformError;
  r.code = std::move(code);
  r.message = std::move(message);
  return r;
}

ChannelResult notImplemented() {
  ChannelResult r;
  r.kind = ChannelResult::Kind::notImplemented;
  return r;
}

// Gives back an inhibition without waiting for the answer.
void releaseInhibition(GDBusConnection* bus, unsigned cookie, const std::string& handle) {
  // A session manager grant is known by its number, a portal grant by its object path. Zero and
  // empty mean not held, so a call with neither sends nothing.
  if (cookie) {
    g_dbus_connection_call(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                           "Uninhibit", g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
  }
  if (!handle.empty()) {
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", handle.c_str(), "org.freedesktop.portal.Request",
                           "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
}

}  // namespace

// One full-screen switch waiting for the window's state to follow.
struct GtkHostChannels::SwitchWait {
  GtkHostChannels* owner;
  GObjectPtr<GtkWindow> window;
  bool target;
  std::function<void(ChannelResult)> done;
  gulong handler = 0;
  guint timeout = 0;

  // Ends the wait from the signal, the timer or the owner's destructor. Signal and timer are
  // detached first so neither can fire on the deleted object. The answer is read from the window
  // now, so a switch that was never applied gives false.
  void finish() {
    g_signal_handler_disconnect(window.get(), handler);
    // Zero when the timer itself got here: that source ends through its own return value.
    if (timeout) g_source_remove(timeout);
    owner->waits_.erase(this);
    done(answer(gtk_window_is_fullscreen(window.get()) == target));
    delete this;
  }
};

// One inhibition asked of the session (UI thread). The page is answered by the first of: the
// service's answer or the time limit. A grant that comes after the limit, or after the page let
// the display sleep again, is released at once.
struct GtkHostChannels::InhibitCall {
  GtkHostChannels* owner;  // null once the channels are gone
  GObjectPtr<GDBusConnection> bus;
  // Every enable request that arrived while this call was pending; one answer serves them all.
  std::vector<std::function<void(ChannelResult)>> waiters;
  guint timeout = 0;
  // Cleared by the time limit or by a disable, so a later grant is given back instead of stored.
  bool wanted = true;

  // Answers the waiters but keeps the object, since the D-Bus callback still needs it. It may run
  // twice, first at the time limit and again from finish; the emptied list makes the second run
  // silent.
  void answer(const ChannelResult& result) {
    if (timeout) g_source_remove(std::exchange(timeout, 0u));
    // A newer call may have taken this place after the time limit, so only the own entry is
    // cleared. Clearing it before the callbacks run lets a new enable start afresh.
    if (owner && owner->pendingInhibit_ == this) owner->pendingInhibit_ = nullptr;
    for (auto& done : std::exchange(waiters, {})) done(result);
  }

  // The service's answer is in: the call is over.
  void finish(const ChannelResult& result) {
    answer(result);
    if (owner) owner->inhibitCalls_.erase(this);
    delete this;
  }

  // Takes over a grant: a cookie from the session manager or a handle from the portal, the other
  // one being zero or empty.
  void granted(unsigned cookie, std::string handle) {
    // Whoever cleared wanted or owner has also answered the waiters, so the false below reaches no
    // page and finish just ends the call.
    if (!wanted || !owner) {
      releaseInhibition(bus.get(), cookie, handle);
      return finish(::kv::gtk::answer(false));
    }
    owner->inhibitCookie_ = cookie;
    owner->inhibitHandle_ = std::move(handle);
    finish(::kv::gtk::answer(true));
  }

  // Each path either finishes the call or hands it on to onPortal, so the object is deleted
  // exactly once.
  static void onSessionManager(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<InhibitCall*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      guint cookie = 0;
      g_variant_get(reply, "(u)", &cookie);
      g_variant_unref(reply);
      return call->granted(cookie, {});
    }
    // The owner is checked first because the portal request uses its cancellable; with the
    // channels gone no second request is made.
    if (call->owner && absentService(error)) {
      g_error_free(error);
      // No session manager on the bus: the desktop portal keeps the inhibition instead.
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(kInhibitReason));
      // g_variant_new consumes the options builder, so it needs no clearing afterwards.
      g_dbus_connection_call(call->bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.Inhibit", "Inhibit",
                             g_variant_new("(sua{sv})", "", kIdleFlag, &options), G_VARIANT_TYPE("(o)"),
                             G_DBUS_CALL_FLAGS_NONE, -1, call->owner->cancellable_.get(), onPortal, call);
      return;
    }
    call->failed(error);
  }

  static void onPortal(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<InhibitCall*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      const char* handle = nullptr;
      // The "&o" format borrows the path from the reply, so it is copied before the reply is
      // released.
      g_variant_get(reply, "(&o)", &handle);
      std::string held = handle;
      g_variant_unref(reply);
      return call->granted(0, std::move(held));
    }
    call->failed(error);
  }

  // Takes ownership of the error. Its kind and message are read before it is freed.
  void failed(GError* error) {
    // No inhibitor service took it: the display may still sleep.
    const bool absent = absentService(error);
    const std::string message = error->message;
    g_error_free(error);
    finish(absent ? ::kv::gtk::answer(false) : platformError("inhibit_failed", message));
  }

  // Tells "nobody offers this" from a real refusal. An unowned bus name leads on to the portal, or
  // to a plain false if the portal lacks it too; an access error, for instance, becomes
  // inhibit_failed.
  static bool absentService(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
  }
};

GtkHostChannels::GtkHostChannels(GtkUi& ui) : ui_(ui), cancellable_(g_cancellable_new()) {}

// finish removes its entry from waits_, which is what ends the loop.
GtkHostChannels::~GtkHostChannels() {
  while (!waits_.empty()) (*waits_.begin())->finish();
  // Calls still out end on their own once cancelled; nothing of them reaches back here.
  for (auto* call : std::exchange(inhibitCalls_, {})) {
    // Cleared before answering, so that answer leaves the owner's fields alone. The object stays
    // allocated for its D-Bus callback, which deletes it.
    call->owner = nullptr;
    call->answer(answer(false));
  }
  pendingInhibit_ = nullptr;
  g_cancellable_cancel(cancellable_.get());
}

boost::asio::awaitable<ChannelResult> GtkHostChannels::invoke(const std::string& channel, const std::string& method,
                                                              nlohmann::json arguments) {
  using namespace platform;
  if (channel == kWindowChannel && method == kSetFullscreen) {
    // get<bool> throws on another JSON type, so a wrong argument is turned into an error result
    // here.
    if (!arguments.is_boolean()) co_return platformError("bad_args", "setFullscreen takes a boolean");
    co_return co_await setFullscreen(arguments.get<bool>());
  }
  if (channel == kWakelockChannel && (method == kEnableWakelock || method == kDisableWakelock)) {
    co_return co_await setWakelock(method == kEnableWakelock);
  }
  co_return notImplemented();
}

boost::asio::awaitable<ChannelResult> GtkHostChannels::setFullscreen(bool enable) {
  std::function<void(std::function<void(ChannelResult)>)> start = [this,
                                                                   enable](std::function<void(ChannelResult)> done) {
    GtkWidget* widget = ui_.window();
    if (!widget) return done(platformError("no_window", "The window is not on screen"));
    GtkWindow* window = GTK_WINDOW(widget);
    // A window already in the wanted state sends no change notification, and the wait would last
    // the full limit.
    if (gtk_window_is_fullscreen(window) == enable) return done(answer(true));
    // The extra reference keeps the window alive until finish has disconnected from it and read
    // its state.
    auto* wait = new SwitchWait{this, GObjectPtr<GtkWindow>(GTK_WINDOW(g_object_ref(window))), enable, std::move(done)};
    waits_.insert(wait);
    // Connected before the switch is requested, so a change that is applied at once is not missed.
    wait->handler =
        g_signal_connect(window, "notify::fullscreened", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
                           auto* self = static_cast<SwitchWait*>(data);
                           if (gtk_window_is_fullscreen(w) == self->target) self->finish();
                         }),
                         wait);
    wait->timeout = g_timeout_add(
        kSwitchWaitMs,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<SwitchWait*>(data);
          self->timeout = 0;
          self->finish();
          return G_SOURCE_REMOVE;
        },
        wait);
    if (enable) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  };
  ChannelResult result = co_await awaitUi<ChannelResult>(std::move(start));
  co_return result;
}

boost::asio::awaitable<ChannelResult> GtkHostChannels::setWakelock(bool enable) {
  std::function<void(std::function<void(ChannelResult)>)> start = [this,
                                                                   enable](std::function<void(ChannelResult)> done) {
    auto* app = ui_.application();
    if (!app) return done(platformError("no_application", "The application is not running"));
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app));
    if (!enable) {
      // The page that still waits for the grant gets false now, and the grant is released when it
      // arrives.
      if (pendingInhibit_) {
        pendingInhibit_->wanted = false;
        pendingInhibit_->answer(answer(false));
      }
      // The exchange leaves nothing held, so a second disable sends no release and still answers
      // true.
      if (bus) releaseInhibition(bus, std::exchange(inhibitCookie_, 0u), std::exchange(inhibitHandle_, {}));
      return done(answer(true));
    }
    // Inhibitions don't stack: after two enables a single disable lets the display sleep again.
    if (inhibitCookie_ || !inhibitHandle_.empty()) return done(answer(true));
    // A later request shares the running time limit: joining 2 s into the 3 s, it waits 1 s at
    // most.
    if (pendingInhibit_) return pendingInhibit_->waiters.push_back(std::move(done));
    // Without a session bus nothing can take it: the display may still sleep.
    if (!bus) return done(answer(false));
    auto* call = new InhibitCall{this, GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus))), {}};
    call->waiters.push_back(std::move(done));
    pendingInhibit_ = call;
    inhibitCalls_.insert(call);
    // The limit answers the page but leaves the call in inhibitCalls_, because the service may
    // still reply.
    call->timeout = g_timeout_add(
        kInhibitLimitMs,
        +[](gpointer data) -> gboolean {
          auto* late = static_cast<InhibitCall*>(data);
          late->timeout = 0;
          late->wanted = false;
          late->answer(platformError("timeout", "The session's idle inhibitor did not answer within " +
                                                    std::to_string(kInhibitLimitMs / 1000) + " s"));
          return G_SOURCE_REMOVE;
        },
        call);
    // The id may be null, which a "s" value in g_variant_new does not accept.
    const char* appId = g_application_get_application_id(G_APPLICATION(app));
    // The session manager first, as the toolkit does; the portal when there is none.
    g_dbus_connection_call(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
                           "Inhibit", g_variant_new("(susu)", appId ? appId : "", 0u, kInhibitReason, kIdleFlag),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
                           InhibitCall::onSessionManager, call);
  };
  ChannelResult result = co_await awaitUi<ChannelResult>(std::move(start));
  co_return result;
}

}  // namespace kv::gtk
