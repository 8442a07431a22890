#include "platform/gtk/GtkHostChannels.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkUi.h"
#include "platform/gtk/UiCompletion.h"

namespace kv::gtk {

namespace {

using platform::ChannelResult;

// How long the window manager gets to apply a full-screen switch.
constexpr guint kSwitchWaitMs = 2000;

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

}  // namespace

// One full-screen switch waiting for the window's state to follow.
struct GtkHostChannels::SwitchWait {
  GtkHostChannels* owner;
  GObjectPtr<GtkWindow> window;
  bool target;
  std::function<void(ChannelResult)> done;
  gulong handler = 0;
  guint timeout = 0;

  void finish() {
    g_signal_handler_disconnect(window.get(), handler);
    if (timeout) g_source_remove(timeout);
    owner->waits_.erase(this);
    done(answer(gtk_window_is_fullscreen(window.get()) == target));
    delete this;
  }
};

GtkHostChannels::GtkHostChannels(GtkUi& ui) : ui_(ui) {}

GtkHostChannels::~GtkHostChannels() {
  while (!waits_.empty()) (*waits_.begin())->finish();
}

boost::asio::awaitable<ChannelResult> GtkHostChannels::invoke(const std::string& channel, const std::string& method,
                                                              nlohmann::json arguments) {
  using namespace platform;
  if (channel == kWindowChannel && method == kSetFullscreen) {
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
    if (gtk_window_is_fullscreen(window) == enable) return done(answer(true));
    auto* wait = new SwitchWait{this, GObjectPtr<GtkWindow>(GTK_WINDOW(g_object_ref(window))), enable, std::move(done)};
    waits_.insert(wait);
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
  auto job = [this, enable] {
    auto* app = GTK_APPLICATION(ui_.application());
    if (!app) return platformError("no_application", "The application is not running");
    if (!enable) {
      if (inhibitCookie_) gtk_application_uninhibit(app, std::exchange(inhibitCookie_, 0u));
      return answer(true);
    }
    if (!inhibitCookie_) {
      GtkWidget* window = ui_.window();
      inhibitCookie_ = gtk_application_inhibit(app, window ? GTK_WINDOW(window) : nullptr, GTK_APPLICATION_INHIBIT_IDLE,
                                               "Keeps the display on while the application asks for it");
    }
    // No inhibitor service took it: the display may still sleep.
    return answer(inhibitCookie_ != 0);
  };
  ChannelResult result = co_await Runtime::instance().onUi(std::move(job));
  co_return result;
}

}  // namespace kv::gtk
