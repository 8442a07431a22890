#include "notifications/LocalNotificationService.h"

#include <algorithm>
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
  // A name without a path separator is a themed icon (or a file at the top of the SDK folders).
  // Anything else must be a file inside the unpacked SDKs once links and ".." are resolved: the
  // desktop reads any path it is given, and a page may not point it at the user's files.
  const bool themed = iconResName.find('/') == std::string::npos && iconResName.find('\0') == std::string::npos;
  auto& storage = LocalStorageService::instance();
  if (storage.initialized() && iconResName.find_first_of("/.") != std::string::npos) {
    try {
      namespace fs = std::filesystem;
      std::error_code ec;
      const auto root = fs::canonical(storage.namespaceFolder(StorageNamespace::staticSdkAssets), ec);
      const auto file =
          ec ? fs::path() : fs::canonical(storage.filePathFor(StorageNamespace::staticSdkAssets, iconResName), ec);
      const auto inside = !ec && std::mismatch(root.begin(), root.end(), file.begin(), file.end()).first == root.end();
      if (inside && fs::is_regular_file(file, ec)) return file.string();
    } catch (const std::exception&) {
      // Outside the SDK folders: not a file the page may name.
    }
  }
  return themed ? iconResName : std::string();
}

}  // namespace kv::notifications
