/*
 * Shows desktop notifications and brings their taps back to the callbacks given to show. show
 * first records the notification under its id and a token, then builds and sends it on the UI
 * thread with the token as the action's target. When the action fires there, the token is posted
 * to the core loop, where tapped finds the id and then the callback. The maps are used on the core
 * loop alone and therefore need no lock.
 */
#include "platform/gtk/GtkNotifications.h"

#include <gtk/gtk.h>

#include "core/Errors.h"
#include "core/Runtime.h"

namespace kv::gtk {
namespace {

constexpr const char* kTapAction = "notification-tapped";
// Taps of older notifications are forgotten; the desktop rarely keeps more on screen.
constexpr std::size_t kRemembered = 256;

GApplication* registeredApplication() {
  GApplication* app = g_application_get_default();
  if (!app || !g_application_get_is_registered(app)) {
    throw Error("Notifications need the running application, which is not registered");
  }
  return app;
}

// Prefers the active window and falls back to the first in the application's list. The type check
// is also false for null, so the default application can be passed unchecked.
GtkWindow* mainWindow(GApplication* app) {
  if (!GTK_IS_APPLICATION(app)) return nullptr;
  if (GtkWindow* active = gtk_application_get_active_window(GTK_APPLICATION(app))) return active;
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
  return windows ? GTK_WINDOW(windows->data) : nullptr;
}

}  // namespace

// UI thread: adds the tap action to the application once.
void GtkNotifications::installTapAction(GApplication* app) {
  // attach, initialize and show all come through here; the first one adds the action and the
  // others return.
  if (g_action_map_lookup_action(G_ACTION_MAP(app), kTapAction)) return;
  g_autoptr(GSimpleAction) action = g_simple_action_new(kTapAction, G_VARIANT_TYPE_STRING);
  struct Target {
    std::weak_ptr<bool> alive;
    GtkNotifications* owner;
  };
  // The action belongs to the application and may outlive this object, so the handler holds a weak
  // reference beside the raw pointer. The closure's destroy callback frees the Target.
  g_signal_connect_data(
      action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        auto* target = static_cast<Target*>(data);
        if (!parameter) return;
        // The user asked for the application: bring its window to the front first. Started by
        // this tap over D-Bus, the application has no window yet and was never activated.
        GApplication* app = g_application_get_default();
        if (GtkWindow* window = mainWindow(app)) {
          gtk_window_present(window);
        } else if (app) {
          g_application_activate(app);
        }
        std::string token = g_variant_get_string(parameter, nullptr);
        // The weak reference is tested when the posted task runs, not at the tap, so a tap queued
        // before the destruction is dropped.
        Runtime::instance().postToCore([alive = target->alive, owner = target->owner, token = std::move(token)] {
          if (alive.lock()) owner->tapped(token);
        });
      }),
      new Target{alive_, this}, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
}

namespace {

GNotificationPriority priorityOf(platform::NotificationPriority priority) {
  switch (priority) {
    case platform::NotificationPriority::low:
      return G_NOTIFICATION_PRIORITY_LOW;
    case platform::NotificationPriority::normal:
      return G_NOTIFICATION_PRIORITY_NORMAL;
    case platform::NotificationPriority::high:
      return G_NOTIFICATION_PRIORITY_HIGH;
    case platform::NotificationPriority::urgent:
      return G_NOTIFICATION_PRIORITY_URGENT;
  }
  // Reached only by a value outside the enumeration.
  return G_NOTIFICATION_PRIORITY_NORMAL;
}

}  // namespace

GtkNotifications::GtkNotifications() = default;

GtkNotifications::~GtkNotifications() {
  *alive_ = false;
}

boost::asio::awaitable<void> GtkNotifications::initialize() {
  auto install = [this] { installTapAction(registeredApplication()); };
  co_await Runtime::instance().onUi(std::move(install));
}

boost::asio::awaitable<void> GtkNotifications::show(platform::DesktopNotification n, std::function<void()> onTap) {
  // The caller's token is used as it is; without one a random UUID stands in.
  std::string token = n.tapToken;
  if (token.empty()) {
    g_autofree char* uuid = g_uuid_string_random();
    token = uuid;
  }
  // Showing an id again drops its old token, so a tap carrying that one counts as unknown. The id
  // keeps its place in order_, which thus holds each id once.
  if (auto old = shown_.find(n.id); old != shown_.end()) {
    idOfToken_.erase(old->second.token);
  } else {
    order_.push_back(n.id);
  }
  shown_[n.id] = Shown{token, std::move(onTap)};
  idOfToken_[token] = n.id;
  // The 257th id pushes out the oldest one, whose later tap goes to the unknown-tap handler.
  while (order_.size() > kRemembered) {
    if (auto it = shown_.find(order_.front()); it != shown_.end()) {
      idOfToken_.erase(it->second.token);
      shown_.erase(it);
    }
    order_.pop_front();
  }

  // n is moved only here, after the last use of its id above. The records are in place before
  // sending, so even an immediate tap finds its token.
  auto send = [this, n = std::move(n), token] {
    GApplication* app = registeredApplication();
    installTapAction(app);
    g_autoptr(GNotification) notification = g_notification_new(n.title.value_or("").c_str());
    if (n.body) g_notification_set_body(notification, n.body->c_str());
    if (!n.icon.empty()) {
      g_autoptr(GIcon) icon = nullptr;
      // An absolute path is loaded as a file, anything else is looked up as an icon name in the
      // theme.
      if (n.icon.front() == '/') {
        g_autoptr(GFile) file = g_file_new_for_path(n.icon.c_str());
        icon = g_file_icon_new(file);
      } else {
        icon = g_themed_icon_new(n.icon.c_str());
      }
      g_notification_set_icon(notification, icon);
    }
    g_notification_set_priority(notification, priorityOf(n.priority));
    // The "app." prefix addresses actions of the application; the action itself is registered
    // without it.
    g_notification_set_default_action_and_target_value(notification, (std::string("app.") + kTapAction).c_str(),
                                                       g_variant_new_string(token.c_str()));
    // Sending with an id already on screen replaces that notification.
    g_application_send_notification(app, n.id.c_str(), notification);
  };
  co_await Runtime::instance().onUi(std::move(send));
}

boost::asio::awaitable<bool> GtkNotifications::windowActive() {
  auto query = [] {
    GtkWindow* window = mainWindow(g_application_get_default());
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window)) || !gtk_window_is_active(window)) return false;
    // Minimised or unmapped by someone else, the window may still say it is active.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !gdk_surface_get_mapped(surface)) return false;
    // A surface that is not a toplevel has no minimised state to ask for, so being mapped is
    // enough.
    return !GDK_IS_TOPLEVEL(surface) || !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
  };
  co_return co_await Runtime::instance().onUi(std::move(query));
}

// The entry stays after a tap, so a repeated tap runs the callback again.
void GtkNotifications::tapped(const std::string& token) {
  auto id = idOfToken_.find(token);
  if (id == idOfToken_.end()) {
    if (unknownTap_) unknownTap_(token);
    return;
  }
  auto it = shown_.find(id->second);
  if (it == shown_.end()) return;
  // Copied because the callback may call show with the same id and so replace the stored function
  // while it runs.
  auto onTap = it->second.onTap;
  if (onTap) onTap();
}

}  // namespace kv::gtk
