#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

namespace kv::platform {

enum class NotificationPriority { low, normal, high, urgent };

// One desktop notification as the shell asks for it.
struct DesktopNotification {
  std::string id;  // a later notification with the same id replaces this one
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::string icon;  // a themed icon name, or an absolute file path
  NotificationPriority priority = NotificationPriority::normal;
  // Empty: the port draws one. Otherwise the caller's own unguessable token, which also names
  // the notification when its tap starts a later run of the shell (see onUnknownTap).
  std::string tapToken;
};

// The desktop's notification server, reached through the application. Called from the core loop.
class Notifications {
 public:
  virtual ~Notifications() = default;
  // Completes once notifications can be sent; throws when the application cannot send any.
  virtual boost::asio::awaitable<void> initialize() = 0;
  // Shows `notification`; `onTap` runs on the core loop when the user activates it (its default
  // action), after the window has been brought to the front.
  virtual boost::asio::awaitable<void> show(DesktopNotification notification, std::function<void()> onTap) = 0;
  // Whether the application's window is the active one.
  virtual boost::asio::awaitable<bool> windowActive() = 0;
  // `handler` runs on the core loop with the tap token of each tap on a notification this
  // process did not show: one of an earlier run, whose tap may have started this one. Set it
  // before the application runs.
  virtual void onUnknownTap(std::function<void(std::string tapToken)> handler) = 0;
};

}  // namespace kv::platform
