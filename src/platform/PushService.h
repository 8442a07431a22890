#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"

namespace kv::platform {

// The options a page configures its push app with.
struct PushAppOptions {
  std::string apiKey;
  std::string appId;
  std::string messagingSenderId;
  std::string projectId;
  std::optional<std::string> databaseURL;
  std::optional<std::string> storageBucket;
  std::optional<std::string> measurementId;
  std::optional<std::string> trackingId;
  std::optional<std::string> deepLinkURLScheme;
  std::optional<std::string> androidClientId;
  std::optional<std::string> iosClientId;
  std::optional<std::string> iosBundleId;
  std::optional<std::string> appGroupId;
};

struct PushApp {
  std::string name;
  std::string projectId;
};

struct PushAndroidPart {
  std::optional<std::string> channelId;
  std::optional<std::string> imageUrl;
};

struct PushNotificationPart {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<PushAndroidPart> android;
};

// One push message as delivered.
struct PushMessage {
  std::optional<std::string> messageId;
  std::optional<std::string> from;
  std::optional<std::string> category;
  std::optional<std::string> collapseKey;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  std::optional<PushNotificationPart> notification;
  std::optional<std::int64_t> sentTime;  // milliseconds since the epoch
  std::optional<std::int64_t> ttl;       // seconds
};

// A failure of the push service that carries its code ("duplicate-app", ...).
class PushError : public Error {
 public:
  PushError(std::string code, const std::string& message) : Error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

using PushListener = std::function<void(const PushMessage&)>;

// The platform's push messaging service. Called from the core loop; listeners run there too.
class PushService {
 public:
  virtual ~PushService() = default;
  virtual std::vector<PushApp> apps() = 0;
  // Throws when no app has been initialised.
  virtual PushApp defaultApp() = 0;
  // Throws PushError "duplicate-app" when the default app exists already.
  virtual boost::asio::awaitable<PushApp> initializeApp(PushAppOptions options) = 0;
  virtual boost::asio::awaitable<std::optional<std::string>> token() = 0;
  virtual boost::asio::awaitable<void> subscribe(std::string topic) = 0;
  virtual boost::asio::awaitable<void> unsubscribe(std::string topic) = 0;
  // The message whose notification opened the application, or none.
  virtual boost::asio::awaitable<std::optional<PushMessage>> initialMessage() = 0;
  // Listeners stay registered for the life of the process.
  virtual void onForegroundMessage(PushListener listener) = 0;
  virtual void onMessageOpenedApp(PushListener listener) = 0;
  // The authorization status's name.
  virtual boost::asio::awaitable<std::string> requestPermission(bool alert, bool badge, bool sound) = 0;
};

}  // namespace kv::platform
