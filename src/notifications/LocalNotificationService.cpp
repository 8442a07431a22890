#include "notifications/LocalNotificationService.h"

#include <filesystem>

#include "bridge/DeliverToPage.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "platform/Ports.h"
#include "storage/LocalStorageService.h"

namespace kv::notifications {
namespace {

std::unique_ptr<LocalNotificationService>& slot() {
  static std::unique_ptr<LocalNotificationService> service;
  return service;
}

// Notification ids of the desktop are texts shared with push notifications.
std::string desktopId(long long id) {
  return "local-" + std::to_string(id);
}

}  // namespace

LocalNotificationService& LocalNotificationService::instance() {
  if (!slot()) slot() = std::make_unique<LocalNotificationService>();
  return *slot();
}

void LocalNotificationService::resetForTests() {
  slot().reset();
}

boost::asio::awaitable<void> LocalNotificationService::initialize(
    std::string, std::optional<NotificationChannel> channel, std::shared_ptr<platform::WebViewController> tapReceiver) {
  // The desktop takes each notification's own icon; the default icon has nothing to configure.
  co_await platform::notifications().initialize();
  tapReceiver_ = std::move(tapReceiver);
  if (channel) {
    channels_[channel->id] = *channel;
    defaultChannel_ = std::move(channel);
  }
}

boost::asio::awaitable<void> LocalNotificationService::show(LocalNotification n) {
  if (!n.channelId && defaultChannel_) n.channelId = defaultChannel_->id;
  if (!n.channelName && defaultChannel_) n.channelName = defaultChannel_->name;
  if (!n.channelId || !n.channelName) {
    throw StateError(
        "Bad state: No notification channel configured. Pass channelId/channelName or call "
        "initializeLocalNotifications with a channel first.");
  }
  auto known = channels_.find(*n.channelId);
  const Importance importance = known != channels_.end() ? known->second.importance : Importance::high;

  platform::DesktopNotification desktop;
  desktop.id = desktopId(n.id);
  desktop.title = n.title;
  desktop.body = n.body;
  desktop.icon = iconFor(n.iconResName);
  desktop.priority = priorityOf(importance);
  std::function<void()> onTap = [id = n.id, payload = n.payload] { instance().tapped(id, payload); };
  co_await platform::notifications().show(std::move(desktop), std::move(onTap));
}

void LocalNotificationService::tapped(long long id, std::optional<std::string> payload) const {
  if (!tapReceiver_) return;
  bridge::Json event = bridge::Json::object();
  event["action"] = "LOCAL_NOTIFICATION_TAPPED";
  bridge::Json body = bridge::Json::object();
  body["id"] = id;
  body["actionId"] = nullptr;
  body["input"] = nullptr;
  body["payload"] = payload ? bridge::Json(*payload) : bridge::Json();
  body["notificationResponseType"] = "selectedNotificationAction";
  event["payload"] = std::move(body);
  spawnGuarded(Runtime::instance().core(), bridge::deliverToPage(tapReceiver_, std::move(event)));
}

std::string LocalNotificationService::iconFor(const std::string& iconResName) const {
  // A name with a path separator or an extension may be a file inside an unpacked SDK; only files
  // there are handed to the desktop.
  if (iconResName.find_first_of("/.") == std::string::npos) return iconResName;
  auto& storage = LocalStorageService::instance();
  if (!storage.initialized()) return iconResName;
  try {
    auto file = storage.filePathFor(StorageNamespace::staticSdkAssets, iconResName);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return file.string();
  } catch (const std::exception&) {
    // Outside the SDK folders: not a file the page may name.
  }
  return iconResName;
}

}  // namespace kv::notifications
