#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Notifications.h"
#include "platform/PushService.h"

namespace kv::test {

// Records what is shown; `tap(id)` acts as the user activating the notification with that id.
class FakeNotifications : public platform::Notifications {
 public:
  boost::asio::awaitable<void> initialize() override;
  boost::asio::awaitable<void> show(platform::DesktopNotification notification, std::function<void()> onTap) override;
  boost::asio::awaitable<bool> windowActive() override;
  void onUnknownTap(std::function<void(std::string)> handler) override { unknownTap = std::move(handler); }
  // Returns false when no notification with `id` was shown.
  bool tap(const std::string& id);

  int initialized = 0;
  std::string error;  // thrown by initialize() and show() when set
  bool active = true;
  std::vector<platform::DesktopNotification> shown;
  std::map<std::string, std::function<void()>> taps;
  std::function<void(std::string)> unknownTap;
};

// A push service that records every call; the test delivers messages and taps with
// `deliver` and `open`.
class FakePushService : public platform::PushService {
 public:
  std::vector<platform::PushApp> apps() override;
  platform::PushApp defaultApp() override;
  boost::asio::awaitable<platform::PushApp> initializeApp(platform::PushAppOptions options) override;
  boost::asio::awaitable<std::optional<std::string>> token() override;
  boost::asio::awaitable<void> subscribe(std::string topic) override;
  boost::asio::awaitable<void> unsubscribe(std::string topic) override;
  boost::asio::awaitable<std::optional<platform::PushMessage>> initialMessage() override;
  void onForegroundMessage(platform::PushListener listener) override { foreground.push_back(std::move(listener)); }
  void onMessageOpenedApp(platform::PushListener listener) override { opened.push_back(std::move(listener)); }
  boost::asio::awaitable<std::string> requestPermission(bool alert, bool badge, bool sound) override;

  void deliver(const platform::PushMessage& message);
  void open(const platform::PushMessage& message);

  std::optional<platform::PushApp> app;
  std::vector<platform::PushAppOptions> inits;
  bool duplicateOnInit = false;  // another caller created the app meanwhile
  std::string error;             // thrown by every asynchronous operation when set
  std::optional<std::string> tokenValue = "fake-token";
  std::vector<std::string> subscribed, unsubscribed;
  std::optional<platform::PushMessage> initial;
  std::vector<platform::PushListener> foreground, opened;
  std::vector<std::tuple<bool, bool, bool>> permissions;
};

}  // namespace kv::test
