/*
 * Turns the push actions a page sends into calls on the push service, and the results into JSON
 * replies. A handler reads its payload, awaits the service where needed and answers with a success
 * object plus its own members; a payload lacking a required member gets a failure reply. Messages
 * travel the other way: once a page has started its listeners, the service calls back and the
 * message goes to that page as an event. The bridge context remembers that the listeners were
 * started.
 */
#include "bridge/DeliverToPage.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "notifications/ActionPayload.h"
#include "notifications/NotificationActions.h"
#include "notifications/PushMessageJson.h"
#include "platform/Ports.h"

namespace kv::notifications {
namespace {

namespace asio = boost::asio;
using A = bridge::BridgeActionFromSdk;
using bridge::optionalText;

constexpr Logger kLog{tags::PushNotif};

platform::PushService& push() {
  return platform::pushService();
}

// The four members checked together are required; the others are passed on as read, absent ones
// included. The reply carries only the app's name.
asio::awaitable<Json> initFirebaseApp(bridge::BridgeContext&, const bridge::ActionCall& call) {
  const Json payload = payloadObject(call);
  platform::PushAppOptions options;
  auto apiKey = optionalText(payload, "apiKey");
  auto appId = optionalText(payload, "appId");
  auto senderId = optionalText(payload, "messagingSenderId");
  auto projectId = optionalText(payload, "projectId");
  if (!apiKey || !appId || !senderId || !projectId) {
    co_return bridge::failure("Payload must include apiKey, appId, messagingSenderId, projectId");
  }
  options.apiKey = std::move(*apiKey);
  options.appId = std::move(*appId);
  options.messagingSenderId = std::move(*senderId);
  options.projectId = std::move(*projectId);
  options.databaseURL = optionalText(payload, "databaseURL");
  options.storageBucket = optionalText(payload, "storageBucket");
  options.measurementId = optionalText(payload, "measurementId");
  options.trackingId = optionalText(payload, "trackingId");
  options.deepLinkURLScheme = optionalText(payload, "deepLinkURLScheme");
  options.androidClientId = optionalText(payload, "androidClientId");
  options.iosClientId = optionalText(payload, "iosClientId");
  options.iosBundleId = optionalText(payload, "iosBundleId");
  options.appGroupId = optionalText(payload, "appGroupId");

  platform::PushApp app;
  // An existing app wins: the options just read are dropped, even if they name another project,
  // and the page gets the existing app's name. Repeating this action is therefore harmless to the
  // app already in use.
  if (!push().apps().empty()) {
    app = push().defaultApp();
    kLog.info("Firebase already initialized \u2014 reusing default app (name=" + app.name +
              ", projectId=" + app.projectId + ")");
  } else {
    bool duplicate = false;
    try {
      app = co_await push().initializeApp(std::move(options));
      kLog.info("Firebase initialized (name=" + app.name + ", projectId=" + app.projectId + ")");
    } catch (const platform::PushError& e) {
      // The check for existing apps ran before the await, so initialisation can still report a
      // duplicate. That counts as success with the default app; other errors go on to the caller.
      if (e.code() != "duplicate-app") throw;
      duplicate = true;
    }
    if (duplicate) {
      app = push().defaultApp();
      kLog.info("Firebase duplicate-app \u2014 reusing default (name=" + app.name + ")");
    }
  }
  Json reply = bridge::success();
  reply["name"] = app.name;
  co_return reply;
}

asio::awaitable<Json> requestNotificationPermission(bridge::BridgeContext&, const bridge::ActionCall& call) {
  const Json payload = payloadObject(call);
  // A missing member counts as wanted: a payload with only sound set to false asks for alert and
  // badge without sound.
  const bool alert = optionalBool(payload, "alert").value_or(true);
  const bool badge = optionalBool(payload, "badge").value_or(true);
  const bool sound = optionalBool(payload, "sound").value_or(true);
  // The desktop has no separate permission for an application's notifications.
  kLog.info("Android POST_NOTIFICATIONS request \u2192 granted=null");
  const std::string status = co_await push().requestPermission(alert, badge, sound);
  kLog.info("FirebaseMessaging permission \u2192 status=" + status);
  Json reply = bridge::success();
  reply["authorizationStatus"] = status;
  co_return reply;
}

// The event is built in full before its delivery is spawned, so the message need only live until
// this returns. Nobody awaits the delivery.
void sendEvent(const std::shared_ptr<platform::WebViewController>& controller, const char* name,
               const platform::PushMessage& message) {
  Json event = Json::object();
  event["action"] = name;
  event["payload"] = pageObject(message);
  spawnGuarded(Runtime::instance().core(), bridge::deliverToPage(controller, std::move(event)));
}

asio::awaitable<Json> startFcmListeners(bridge::BridgeContext& context, const bridge::ActionCall&) {
  // Registering a second time would send the page each message twice. A repeated call on the same
  // context changes nothing and says so in alreadyStarted.
  if (context.fcmListenersStarted) {
    Json reply = bridge::success();
    reply["alreadyStarted"] = true;
    co_return reply;
  }
  context.fcmListenersStarted = true;
  // The listeners outlive this call, so they capture their own copy of the controller and not the
  // context, which is only a reference here.
  auto controller = context.controller;
  push().onForegroundMessage(
      [controller](const platform::PushMessage& message) { sendEvent(controller, "FCM_FOREGROUND_MESSAGE", message); });
  push().onMessageOpenedApp(
      [controller](const platform::PushMessage& message) { sendEvent(controller, "FCM_MESSAGE_OPENED_APP", message); });
  co_return bridge::success();
}

asio::awaitable<Json> getFcmToken(bridge::BridgeContext&, const bridge::ActionCall&) {
  const auto token = co_await push().token();
  Json reply = bridge::success();
  // The token member is present even when there is no token; it is null then.
  reply["token"] = token ? Json(*token) : Json();
  co_return reply;
}

// `topic` trimmed of white space; empty when missing or null.
std::string trimmedTopic(const bridge::ActionCall& call) {
  const auto topic = optionalText(payloadObject(call), "topic").value_or(std::string());
  constexpr const char* kSpace = " \t\n\r\f\v";
  const auto first = topic.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  // The first search found a character to keep, so the search from the end finds one too. For two
  // spaces, "news" and a line feed, first is 2 and the last kept index 5, so the length is 5 - 2 +
  // 1 = 4. White space inside the name stays.
  return topic.substr(first, topic.find_last_not_of(kSpace) - first + 1);
}

// SUBSCRIBE_TO_TOPIC and UNSUBSCRIBE_FROM_TOPIC.
template <bool subscribe>
asio::awaitable<Json> topicAction(bridge::BridgeContext&, const bridge::ActionCall& call) {
  auto topic = trimmedTopic(call);
  if (topic.empty()) co_return bridge::failure("Missing \"topic\" in payload");
  if constexpr (subscribe) {
    // The topic is passed as a copy because the reply repeats it, trimmed, after the wait.
    co_await push().subscribe(topic);
  } else {
    co_await push().unsubscribe(topic);
  }
  Json reply = bridge::success();
  reply["topic"] = topic;
  co_return reply;
}

asio::awaitable<Json> getInitialFcmMessage(bridge::BridgeContext&, const bridge::ActionCall&) {
  const auto message = co_await push().initialMessage();
  Json reply = bridge::success();
  reply["message"] = message ? pageObject(*message) : Json();
  co_return reply;
}

}  // namespace

// Both topic actions share one template, whose flag picks the service call at compile time.
// Exceptions the handlers let through reach the guarded wrapper.
void registerPushActions(bridge::ActionTable& table) {
  table.set(A::initFirebaseApp, {true, guarded<initFirebaseApp>});
  table.set(A::requestNotificationPermission, {true, guarded<requestNotificationPermission>});
  table.set(A::startFcmListeners, {true, guarded<startFcmListeners>});
  table.set(A::getFcmToken, {true, guarded<getFcmToken>});
  table.set(A::subscribeToTopic, {true, guarded<topicAction<true>>});
  table.set(A::unsubscribeFromTopic, {true, guarded<topicAction<false>>});
  table.set(A::getInitialFcmMessage, {true, guarded<getInitialFcmMessage>});
}

}  // namespace kv::notifications
