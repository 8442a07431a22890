#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/Notifications.h"

typedef struct _GApplication GApplication;

namespace kv::gtk {

// Desktop notifications as GNotification through the running GApplication, which reaches the
// desktop's notification server over D-Bus. A tap (the default action) comes back as the
// application action "notification-tapped" whose target is a random token; only tokens of
// notifications this process showed are honoured, so other local programs cannot fake a tap.
class GtkNotifications : public platform::Notifications {
 public:
  GtkNotifications();
  ~GtkNotifications() override;

  boost::asio::awaitable<void> initialize() override;
  boost::asio::awaitable<void> show(platform::DesktopNotification notification, std::function<void()> onTap) override;
  boost::asio::awaitable<bool> windowActive() override;
  void onUnknownTap(std::function<void(std::string)> handler) override { unknownTap_ = std::move(handler); }

  // UI thread, once `app` is registered and before it serves the bus: a tap that starts the
  // application over D-Bus activates this action right after start-up.
  void attach(GApplication* app) { installTapAction(app); }

 private:
  void installTapAction(GApplication* app);
  void tapped(const std::string& token);

  // Core loop only: the tap of each shown notification, by desktop id and by token.
  struct Shown {
    std::string token;
    std::function<void()> onTap;
  };
  std::map<std::string, Shown> shown_;
  std::map<std::string, std::string> idOfToken_;
  std::deque<std::string> order_;
  std::function<void(std::string)> unknownTap_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv::gtk
