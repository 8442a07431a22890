#include "notifications/MqttPushService.h"

#include <boost/asio/this_coro.hpp>

#include "core/BuildConfig.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "notifications/DeviceToken.h"
#include "notifications/PushMessageJson.h"
#include "notifications/PushTopics.h"
#include "platform/Ports.h"

namespace kv::notifications {
namespace {

namespace asio = boost::asio;

constexpr Logger kLog{tags::PushNotif};

constexpr const char* kAppName = "[DEFAULT]";
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
constexpr std::size_t kRecentIds = 1024;
constexpr std::size_t kMaxWaiting = 1000;
// Any local program can claim a tap; only tokens of shown notifications find a message.
constexpr std::size_t kMaxLaunchTaps = 16;

}  // namespace

MqttPushService::MqttPushService() = default;

MqttPushService::~MqttPushService() {
  *alive_ = false;
}

void MqttPushService::requireConfigured() const {
  if (!Settings::current().pushBroker) throw Error("Push messaging is not configured (pushBroker)");
}

void MqttPushService::requireApp() const {
  requireConfigured();
  if (!app_) throw Error("Push messaging has no app yet: INIT_FIREBASE_APP comes first");
  // Retrying cannot mend a refused login or a broken record store: say so instead of queueing.
  if (brokerError_) throw Error(*brokerError_);
}

std::vector<platform::PushApp> MqttPushService::apps() {
  requireConfigured();
  if (!app_) return {};
  return {*app_};
}

platform::PushApp MqttPushService::defaultApp() {
  requireConfigured();
  if (!app_) throw platform::PushError("no-app", "No push app has been initialized");
  return *app_;
}

asio::awaitable<std::string> MqttPushService::ensureToken() {
  if (token_) co_return *token_;
  std::weak_ptr<bool> alive = alive_;
  auto stored = co_await storedDeviceToken();
  // The connection is made in the background: the service may be gone by now.
  if (!alive.lock()) throw Error("Push messaging has shut down");
  // Another call may have drawn the token while this one read.
  if (token_) co_return *token_;
  if (stored) {
    token_ = stored;
    co_return *token_;
  }
  token_ = newDeviceToken();
  const std::string token = *token_;
  co_await storeDeviceToken(token);
  co_return token;
}

// The app exists once the options are taken; the broker is reached in the background, so a
// page that starts offline still has its app and its subscriptions hold once the broker answers.
asio::awaitable<platform::PushApp> MqttPushService::initializeApp(platform::PushAppOptions options) {
  requireConfigured();
  if (app_) throw platform::PushError("duplicate-app", "A default push app exists already");
  requireProjectId(options.projectId);
  const auto broker = parseBrokerAddress(*Settings::current().pushBroker);
  // No suspension before the app is set: an overlapping second call finds it.
  app_ = platform::PushApp{kAppName, options.projectId};
  projectId_ = options.projectId;
  spawnGuarded(Runtime::instance().core(), connect(std::move(options), broker));
  co_return *app_;
}

asio::awaitable<void> MqttPushService::connect(platform::PushAppOptions options, BrokerAddress broker) {
  std::weak_ptr<bool> alive = alive_;
  std::string token;
  try {
    token = co_await ensureToken();
  } catch (const std::exception& e) {
    if (!alive.lock()) co_return;
    brokerError_ = "Push messaging has no device token: " + errorText(e);
    kLog.error("Push messaging cannot connect without a device token", e);
    co_return;
  }
  if (!alive.lock()) co_return;
  // A persistent session hands over queued messages right after the broker's answer.
  MqttSettings settings;
  settings.broker = broker;
  settings.clientId = token;
  settings.persistentSession = true;
  settings.user = options.appId;
  settings.password = options.apiKey;
  settings.extraCaFile = Settings::current().extraCaFile;
  MqttClient::Events events;
  events.message = [this, alive](std::string topic, std::string payload) {
    if (alive.lock()) received(topic, payload);
  };
  events.connected = [this, alive](bool) {
    if (alive.lock()) connected();
  };
  events.failed = [this, alive](std::string reason, bool refused) {
    if (alive.lock()) connectFailed(std::move(reason), refused);
  };
  auto executor = co_await asio::this_coro::executor;
  client_ = MqttClient::start(std::move(settings), std::move(events), executor);
}

void MqttPushService::connected() {
  kLog.info(everConnected_ ? "Push connection restored" : "Connected to the push broker");
  everConnected_ = true;
  brokerError_.reset();
  lastFailure_.clear();
  spawnGuarded(Runtime::instance().core(), synchronise());
}

void MqttPushService::connectFailed(std::string reason, bool refused) {
  // Attempts repeat with back-off: one line per change of reason, not per attempt.
  if (reason != lastFailure_) {
    if (refused) {
      kLog.error("Push broker refused the login; retrying in the background", reason);
    } else {
      kLog.warn("Push broker not reachable; retrying in the background: " + reason);
    }
    lastFailure_ = reason;
  }
  if (refused) {
    brokerError_ = std::move(reason);
  } else {
    brokerError_.reset();
  }
}

// Each connection (the broker may have lost the session) takes the device topic, every topic the
// page subscribed to, and the unsubscriptions made while no connection was up.
asio::awaitable<void> MqttPushService::synchronise() {
  if (!client_ || !app_ || !token_) co_return;
  std::weak_ptr<bool> alive = alive_;
  const std::string projectId = app_->projectId;
  std::vector<std::string> all{deviceTopic(projectId, *token_)};
  for (const auto& name : topics_) all.push_back(namedTopic(projectId, name));
  const std::vector<std::string> leaving(pendingUnsubscribe_.begin(), pendingUnsubscribe_.end());
  std::size_t restored = 0;
  for (const auto& topic : all) {
    try {
      co_await client_->subscribe(topic);
      ++restored;
    } catch (const MqttNotConnected&) {
      co_return;  // the next connection starts over
    } catch (const std::exception& e) {
      kLog.warn("Push subscription to " + topic + " not restored: " + errorText(e));
    }
    if (!alive.lock()) co_return;
  }
  for (const auto& name : leaving) {
    try {
      co_await client_->unsubscribe(namedTopic(projectId, name));
    } catch (const MqttNotConnected&) {
      co_return;
    } catch (const std::exception& e) {
      kLog.warn("Push unsubscription from " + name + " not sent: " + errorText(e));
    }
    if (!alive.lock()) co_return;
    if (!topics_.count(name)) pendingUnsubscribe_.erase(name);
  }
  kLog.info("Push subscriptions restored: " + std::to_string(restored) + " topics");
}

asio::awaitable<std::optional<std::string>> MqttPushService::token() {
  requireConfigured();
  co_return co_await ensureToken();
}

// One (un)subscription; false when no connection is up: it then waits for the next connection
// (see synchronise) and counts as done.
asio::awaitable<bool> MqttPushService::request(bool subscribe, std::string topic) {
  if (client_) {
    const std::string full = namedTopic(projectId_, topic);
    try {
      if (subscribe) {
        co_await client_->subscribe(full);
      } else {
        co_await client_->unsubscribe(full);
      }
      co_return true;
    } catch (const MqttNotConnected&) {
    }
  }
  kLog.info((subscribe ? "Push subscription to " : "Push unsubscription from ") + topic + " waits for the broker");
  co_return false;
}

asio::awaitable<void> MqttPushService::subscribe(std::string topic) {
  requireApp();
  requireTopicName(topic);
  topics_.insert(topic);
  unsubscribed_.erase(topic);
  pendingUnsubscribe_.erase(topic);
  std::weak_ptr<bool> alive = alive_;
  try {
    co_await request(true, topic);
  } catch (...) {
    if (alive.lock()) topics_.erase(topic);
    throw;
  }
}

asio::awaitable<void> MqttPushService::unsubscribe(std::string topic) {
  requireApp();
  requireTopicName(topic);
  // Messages still on their way for this topic are no longer delivered.
  topics_.erase(topic);
  unsubscribed_.insert(topic);
  pendingUnsubscribe_.insert(topic);
  std::weak_ptr<bool> alive = alive_;
  const bool sent = co_await request(false, topic);
  if (sent && alive.lock() && !topics_.count(topic)) pendingUnsubscribe_.erase(topic);
}

asio::awaitable<std::optional<platform::PushMessage>> MqttPushService::initialMessage() {
  requireConfigured();
  // Started by a tap on a notification of an earlier run: its message opened the application.
  while (!launchTaps_.empty()) {
    std::string token = std::move(launchTaps_.front());
    launchTaps_.pop_front();
    if (auto message = co_await shown_.take(std::move(token))) initial_ = std::move(message);
  }
  co_return std::exchange(initial_, std::nullopt);
}

void MqttPushService::listenForEarlierTaps(platform::Notifications& notifications) {
  std::weak_ptr<bool> alive = alive_;
  notifications.onUnknownTap([this, alive](std::string token) {
    if (alive.lock()) earlierTap(std::move(token));
  });
}

void MqttPushService::earlierTap(std::string token) {
  if (opened_.empty()) {
    // The record store may not be ready this early; the page's question resolves the token.
    if (launchTaps_.size() >= kMaxLaunchTaps) launchTaps_.pop_front();
    launchTaps_.push_back(std::move(token));
    return;
  }
  spawnGuarded(Runtime::instance().core(), openFromEarlierRun(std::move(token)));
}

asio::awaitable<void> MqttPushService::openFromEarlierRun(std::string token) {
  std::weak_ptr<bool> alive = alive_;
  auto message = co_await shown_.take(std::move(token));
  if (message && alive.lock()) opened(*message);
}

asio::awaitable<void> MqttPushService::forgetShown(std::string token) {
  co_await shown_.take(std::move(token));
}

void MqttPushService::onForegroundMessage(platform::PushListener listener) {
  foreground_.push_back(std::move(listener));
  auto waiting = std::exchange(waiting_, {});
  for (const auto& message : waiting) foreground_.back()(message);
}

void MqttPushService::onMessageOpenedApp(platform::PushListener listener) {
  opened_.push_back(std::move(listener));
}

asio::awaitable<std::string> MqttPushService::requestPermission(bool, bool, bool) {
  requireConfigured();
  // The desktop asks the user nothing before an application shows notifications.
  co_return "authorized";
}

bool MqttPushService::fromOurTopics(const std::string& topic) const {
  if (!token_) return false;
  if (topic == deviceTopic(projectId_, *token_)) return true;
  const std::string prefix = namedTopic(projectId_, "");
  if (topic.rfind(prefix, 0) != 0) return false;
  // The session may carry subscriptions of an earlier run; only explicit unsubscriptions count.
  return !unsubscribed_.count(topic.substr(prefix.size()));
}

bool MqttPushService::firstDelivery(const platform::PushMessage& message) {
  if (!message.messageId) return true;
  if (recentIdSet_.count(*message.messageId)) return false;
  recentIds_.push_back(*message.messageId);
  recentIdSet_.insert(*message.messageId);
  if (recentIds_.size() > kRecentIds) {
    recentIdSet_.erase(recentIds_.front());
    recentIds_.pop_front();
  }
  return true;
}

void MqttPushService::received(const std::string& topic, const std::string& payload) {
  if (!fromOurTopics(topic)) return;
  if (payload.size() > kMaxMessageBytes) {
    kLog.warn("Push message on " + topic + " dropped: larger than 64 KiB");
    return;
  }
  platform::PushMessage message;
  try {
    message = parseWireMessage(payload);
  } catch (const std::exception& e) {
    kLog.warn("Push message on " + topic + " dropped: " + errorText(e));
    return;
  }
  if (!firstDelivery(message)) return;
  deliver(message);
  if (message.notification) spawnGuarded(Runtime::instance().core(), notifyIfInactive(message));
}

void MqttPushService::deliver(const platform::PushMessage& message) {
  if (foreground_.empty()) {
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back(message);
    return;
  }
  for (const auto& listener : foreground_) listener(message);
}

asio::awaitable<void> MqttPushService::notifyIfInactive(platform::PushMessage message) {
  auto* notifications = platform::ports().notifications;
  if (!notifications) co_return;
  std::weak_ptr<bool> alive = alive_;
  if (co_await notifications->windowActive()) co_return;
  if (!alive.lock()) co_return;
  platform::DesktopNotification desktop;
  desktop.id = "push-" + std::to_string(++notificationCount_);
  desktop.title = message.notification->title;
  desktop.body = message.notification->body;
  desktop.icon = build::kApplicationId;
  desktop.priority = platform::NotificationPriority::high;
  // Random like the device token; kept with the message so a tap after a restart still finds it.
  desktop.tapToken = newDeviceToken();
  auto remembering = shown_.remember(desktop.tapToken, message);
  co_await std::move(remembering);
  if (!alive.lock()) co_return;
  auto onTap = tapHandler(message, desktop.tapToken);
  auto showing = notifications->show(std::move(desktop), std::move(onTap));
  co_await std::move(showing);
}

std::function<void()> MqttPushService::tapHandler(platform::PushMessage message, std::string token) {
  std::weak_ptr<bool> alive = alive_;
  return [this, alive, message = std::move(message), token = std::move(token)] {
    if (!alive.lock()) return;
    opened(message);
    spawnGuarded(Runtime::instance().core(), forgetShown(token));
  };
}

void MqttPushService::opened(const platform::PushMessage& message) {
  if (opened_.empty()) {
    // No page listens yet: the page asks for it as the message that opened the application.
    initial_ = message;
    return;
  }
  for (const auto& listener : opened_) listener(message);
}

}  // namespace kv::notifications
