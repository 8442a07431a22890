#pragma once
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "notifications/Importance.h"
#include "platform/WebView.h"

namespace kv::notifications {

struct NotificationChannel {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  Importance importance = Importance::high;
};

// What SHOW_LOCAL_NOTIFICATION asks for.
struct LocalNotification {
  long long id = 0;
  std::string iconResName;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> channelId;
  std::optional<std::string> channelName;
  std::optional<std::string> channelDescription;
  std::optional<std::string> payload;
};

// Local notifications of the process: the default channel, the channels pages created and the
// page that receives taps. Lives on the core loop.
class LocalNotificationService {
 public:
  static LocalNotificationService& instance();

  // Initialises the platform's service; taps from now on go to `tapReceiver`'s page. A failure
  // changes nothing.
  boost::asio::awaitable<void> initialize(std::string defaultIcon, std::optional<NotificationChannel> channel,
                                          std::shared_ptr<platform::WebViewController> tapReceiver);
  // Throws a state error when neither the notification nor the default channel names a channel.
  boost::asio::awaitable<void> show(LocalNotification notification);

  const std::optional<NotificationChannel>& defaultChannel() const { return defaultChannel_; }

  // Test only: a fresh service.
  static void resetForTests();

 private:
  // Resolves an icon resource name: a file of an unpacked SDK, else a themed icon name; empty (no
  // icon) for a path that names no file inside the SDKs.
  std::string iconFor(const std::string& iconResName) const;
  void tapped(long long id, std::optional<std::string> payload) const;

  std::optional<NotificationChannel> defaultChannel_;
  std::map<std::string, NotificationChannel> channels_;
  std::shared_ptr<platform::WebViewController> tapReceiver_;
};

}  // namespace kv::notifications
