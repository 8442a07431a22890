#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notifications/MqttClient.h"
#include "notifications/ShownPushNotifications.h"
#include "platform/Notifications.h"
#include "platform/PushService.h"

namespace kv::notifications {

// The push service over MQTT 5: the broker of the `pushBroker` setting, the page's appId and
// apiKey as login, this installation's token as client id and a persistent session, so QoS 1
// messages sent while the shell was closed arrive when it next connects. Lives on the core loop.
class MqttPushService : public platform::PushService {
 public:
  MqttPushService();
  ~MqttPushService() override;

  std::vector<platform::PushApp> apps() override;
  platform::PushApp defaultApp() override;
  boost::asio::awaitable<platform::PushApp> initializeApp(platform::PushAppOptions options) override;
  boost::asio::awaitable<std::optional<std::string>> token() override;
  boost::asio::awaitable<void> subscribe(std::string topic) override;
  boost::asio::awaitable<void> unsubscribe(std::string topic) override;
  boost::asio::awaitable<std::optional<platform::PushMessage>> initialMessage() override;
  void onForegroundMessage(platform::PushListener listener) override;
  void onMessageOpenedApp(platform::PushListener listener) override;
  boost::asio::awaitable<std::string> requestPermission(bool alert, bool badge, bool sound) override;

  // Taps on push notifications of an earlier run: one before any page listens opened the
  // application and becomes the initial message; a later one is an opened-application message.
  void listenForEarlierTaps(platform::Notifications& notifications);

 private:
  void requireConfigured() const;
  void requireApp() const;
  boost::asio::awaitable<std::string> ensureToken();
  boost::asio::awaitable<void> connect(platform::PushAppOptions options, BrokerAddress broker);
  void received(const std::string& topic, const std::string& payload);
  bool fromOurTopics(const std::string& topic) const;
  // True the first time a message id is seen (QoS 1 may deliver a message again after a reconnect).
  bool firstDelivery(const platform::PushMessage& message);
  void deliver(const platform::PushMessage& message);
  boost::asio::awaitable<void> notifyIfInactive(platform::PushMessage message);
  void opened(const platform::PushMessage& message);
  std::function<void()> tapHandler(platform::PushMessage message, std::string token);
  void earlierTap(std::string token);
  boost::asio::awaitable<void> openFromEarlierRun(std::string token);
  boost::asio::awaitable<void> forgetShown(std::string token);
  void connected();
  void connectFailed(std::string reason, bool refused);
  boost::asio::awaitable<void> synchronise();
  boost::asio::awaitable<bool> request(bool subscribe, std::string topic);

  std::optional<platform::PushApp> app_;
  std::string projectId_;  // of the app being connected or connected
  bool everConnected_ = false;
  // Why requests that need the broker fail now (a refused login); empty while it may still answer.
  std::optional<std::string> brokerError_;
  std::string lastFailure_;  // last logged reason of a failed attempt
  std::optional<std::string> token_;
  std::unique_ptr<MqttClient> client_;
  std::set<std::string> topics_;
  std::set<std::string> unsubscribed_;
  std::set<std::string> pendingUnsubscribe_;  // not yet acknowledged by the broker
  std::vector<platform::PushListener> foreground_;
  std::vector<platform::PushListener> opened_;
  std::deque<platform::PushMessage> waiting_;  // received before any page listened
  std::deque<std::string> recentIds_;
  std::set<std::string> recentIdSet_;
  std::optional<platform::PushMessage> initial_;
  ShownPushNotifications shown_;
  std::deque<std::string> launchTaps_;  // tokens of earlier-run taps before any page listened
  unsigned long notificationCount_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv::notifications
