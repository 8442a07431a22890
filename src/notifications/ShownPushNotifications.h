#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "bridge/Json.h"
#include "platform/PushService.h"

namespace kv::notifications {

// Push messages shown as desktop notifications, by the tap token of each, kept as a record so
// that a tap which starts a later run of the shell still finds its message. Only the most recent
// ones are kept. Core loop only.
class ShownPushNotifications {
 public:
  boost::asio::awaitable<void> remember(std::string token, platform::PushMessage message);
  // The message shown under `token`, once; nullopt for a token never remembered or already taken.
  boost::asio::awaitable<std::optional<platform::PushMessage>> take(std::string token);

 private:
  boost::asio::awaitable<void> load();
  boost::asio::awaitable<void> store();

  std::optional<bridge::Json> records_;  // [{token, message}], oldest first
};

}  // namespace kv::notifications
