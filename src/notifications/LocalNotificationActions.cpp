/*
 * Two bridge actions turn a page's JSON payload into the structs LocalNotificationService takes,
 * then wait for the service before answering. Missing fields are answered with a failure, while an
 * `id` of the wrong type or range throws a BridgeTypeError. Initialization usually comes first,
 * since showing a notification without channel fields relies on the default channel stored there.
 */
#include <cmath>
#include <cstdint>

#include "logging/Logger.h"
#include "logging/Tags.h"
#include "notifications/ActionPayload.h"
#include "notifications/LocalNotificationService.h"
#include "notifications/NotificationActions.h"

namespace kv::notifications {
namespace {

namespace asio = boost::asio;
using A = bridge::BridgeActionFromSdk;
using bridge::optionalText;

constexpr Logger kLog{tags::PushNotif};
asio::awaitable<Json> initLocalNotifications(bridge::BridgeContext& context, const bridge::ActionCall& call) {
  const Json payload = payloadObject(call);
  const auto icon = optionalText(payload, "defaultIcon");
  if (!icon || icon->empty()) co_return bridge::failure("Missing \"defaultIcon\" in payload");
  std::optional<NotificationChannel> channel;
  // An absent or non-object `channel` is ignored and initialization goes on without one; an object
  // lacking `id` or `name` fails before the service is touched.
  if (auto it = payload.find("channel"); it != payload.end() && it->is_object()) {
    auto id = optionalText(*it, "id");
    auto name = optionalText(*it, "name");
    if (!id || !name) co_return bridge::failure("channel must include id and name");
    auto importance = it->find("importance");
    channel = NotificationChannel{*id, *name, optionalText(*it, "description"),
                                  importanceFrom(importance != it->end() ? *importance : Json())};
  }
  // This page's controller replaces any earlier one as the receiver of taps.
  co_await LocalNotificationService::instance().initialize(*icon, std::move(channel), context.controller);
  kLog.info("Local notifications initialized (icon=" + *icon + ")");
  co_return bridge::success();
}

// `id` as a whole number, dropping any fraction; nullopt when absent or null.
std::optional<long long> notificationId(const Json& payload) {
  auto it = payload.find("id");
  if (it == payload.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) {
    throw bridge::BridgeTypeError("Type error: 'id' must be a number, not " + bridge::jsonTypeName(*it));
  }
  if (!it->is_number_float()) {
    // 9223372036854775808 fits the unsigned type but not long long, so it is refused rather than
    // converted to another number.
    if (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(INT64_MAX)) {
      throw bridge::BridgeTypeError("Type error: 'id' is out of range");
    }
    return it->get<long long>();
  }
  // 7.9 becomes 7 and -7.9 becomes -7. The limit lies just below 2^63 (about 9.22e18), so the cast
  // below cannot overflow; infinities and NaN are refused too.
  const double value = std::trunc(it->get<double>());
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18)
    throw bridge::BridgeTypeError("Type error: 'id' is out of range");
  return static_cast<long long>(value);
}

asio::awaitable<Json> showLocalNotification(bridge::BridgeContext&, const bridge::ActionCall& call) {
  const Json payload = payloadObject(call);
  const auto id = notificationId(payload);
  const auto icon = optionalText(payload, "iconResName");
  if (!id || !icon) co_return bridge::failure("Payload must include id (int) and iconResName");
  LocalNotification n;
  n.id = *id;
  n.iconResName = *icon;
  n.title = optionalText(payload, "title");
  n.body = optionalText(payload, "body");
  // Channel fields stay unset when the page omits them, which lets show() fill in the id and name
  // from the default channel.
  n.channelId = optionalText(payload, "channelId");
  n.channelName = optionalText(payload, "channelName");
  n.channelDescription = optionalText(payload, "channelDescription");
  n.payload = optionalText(payload, "payload");
  co_await LocalNotificationService::instance().show(std::move(n));
  co_return bridge::success();
}

}  // namespace

void registerLocalNotificationActions(bridge::ActionTable& table) {
  table.set(A::initLocalNotifications, {true, guarded<initLocalNotifications>});
  table.set(A::showLocalNotification, {true, guarded<showLocalNotification>});
}

}  // namespace kv::notifications
