/*
 * Sends push actions to the bridge as JSON text and checks the reply, the log lines and what
 * reached the fake push service. action() builds the message and hands it to the fixture's call();
 * most replies are compared as dumped text, so the order of their members counts too. push() is
 * used both ways: a test sets the error, token or initial message it should give, and reads back
 * the calls it recorded. Calls and log lines add up within a test, so later counts include earlier
 * steps.
 */
#include <algorithm>

#include "NotificationsFixture.h"
#include "bridge/ActionTable.h"
#include "notifications/PushMessageJson.h"

namespace kv::notifications::test {
namespace {

using bridge::Json;

// The null appGroupId is deliberate test data: it has to reach the service as an unset option, not
// as an error.
constexpr const char* kOptions =
    R"({"apiKey":"k","appId":"a","messagingSenderId":"s","projectId":"p","storageBucket":"b","appGroupId":null})";

class PushActionsTest : public NotificationsFixture {
 protected:
  // The payload is spliced in as raw JSON, unescaped, so it must be valid JSON itself. An empty
  // one leaves the member out: action("GET_FCM_TOKEN") sends {"action":"GET_FCM_TOKEN"}.
  Json action(const std::string& name, const std::string& payload = "") {
    std::string message = R"({"action":")" + name + "\"";
    if (!payload.empty()) message += R"(,"payload":)" + payload;
    return call(message + "}");
  }
  kv::test::FakePushService& push() { return ports.pushService; }
};

platform::PushMessage sampleMessage() {
  platform::PushMessage m;
  m.messageId = "m1";
  m.data = Json({{"order", "42"}});
  m.notification = platform::PushNotificationPart{"Hello", std::nullopt, std::nullopt};
  m.sentTime = 1700000000123;
  return m;
}

// A null option counts as missing, like an absent one, and gives the same error without a log
// line. A number passes that check but fails as a type error, which is logged. In neither case
// does the service see an init.
TEST_F(PushActionsTest, InitNeedsTheFourRequiredOptions) {
  for (const char* payload : {"{}", R"({"apiKey":"k","appId":"a","messagingSenderId":"s"})",
                              R"({"apiKey":"k","appId":null,"messagingSenderId":"s","projectId":"p"})"}) {
    EXPECT_EQ(action("INIT_FIREBASE_APP", payload).dump(),
              R"({"success":false,"error":"Payload must include apiKey, appId, messagingSenderId, projectId"})");
  }
  EXPECT_TRUE(sink.lines().empty());
  const auto typed = action("INIT_FIREBASE_APP", R"({"apiKey":1,"appId":"a","messagingSenderId":"s","projectId":"p"})");
  EXPECT_FALSE(typed["success"].get<bool>());
  EXPECT_EQ(linesWith("Bridge [ERR] INIT_FIREBASE_APP: Type error").size(), 1u);
  EXPECT_TRUE(push().inits.empty());
}

TEST_F(PushActionsTest, InitTwiceReusesTheDefaultApp) {
  EXPECT_EQ(action("INIT_FIREBASE_APP", kOptions).dump(), R"({"success":true,"name":"[DEFAULT]"})");
  ASSERT_EQ(push().inits.size(), 1u);
  EXPECT_EQ(push().inits[0].apiKey, "k");
  EXPECT_EQ(push().inits[0].storageBucket, "b");
  EXPECT_FALSE(push().inits[0].appGroupId);
  // The second call gets the same reply, but the service still has one recorded init: the action
  // answers from the app that already exists and tells the two cases apart only in the log.
  EXPECT_EQ(action("INIT_FIREBASE_APP", kOptions).dump(), R"({"success":true,"name":"[DEFAULT]"})");
  EXPECT_EQ(push().inits.size(), 1u);
  EXPECT_EQ(linesWith("PushNotif [INF] Firebase initialized (name=[DEFAULT], projectId=p)").size(), 1u);
  EXPECT_EQ(
      linesWith("PushNotif [INF] Firebase already initialized \u2014 reusing default app (name=[DEFAULT], projectId=p)")
          .size(),
      1u);
}

// Here the service itself reports the duplicate on the first init. The page gets the same success
// reply as for a fresh app, so it needs no handling of its own.
TEST_F(PushActionsTest, DuplicateAppFromTheServiceReusesTheDefault) {
  push().duplicateOnInit = true;
  EXPECT_EQ(action("INIT_FIREBASE_APP", kOptions).dump(), R"({"success":true,"name":"[DEFAULT]"})");
  EXPECT_EQ(linesWith("PushNotif [INF] Firebase duplicate-app \u2014 reusing default (name=[DEFAULT])").size(), 1u);
}

TEST_F(PushActionsTest, ServiceErrorsFailTheActionUnderItsName) {
  push().error = "Push messaging is not configured (pushBroker)";
  for (const char* name : {"INIT_FIREBASE_APP", "GET_FCM_TOKEN", "SUBSCRIBE_TO_TOPIC", "GET_INITIAL_FCM_MESSAGE",
                           "REQUEST_NOTIFICATION_PERMISSION"}) {
    // The topic has to be valid here, or the action would be refused for its payload before it
    // reached the failing service.
    const auto reply = action(name, name == std::string("SUBSCRIBE_TO_TOPIC") ? R"({"topic":"t"})" : kOptions);
    EXPECT_EQ(reply.dump(), Json({{"success", false}, {"error", push().error}}).dump()) << name;
    EXPECT_EQ(linesWith(std::string("Bridge [ERR] ") + name + ": " + push().error).size(), 1u) << name;
  }
}

TEST_F(PushActionsTest, PermissionDefaultsToAlertBadgeAndSound) {
  EXPECT_EQ(action("REQUEST_NOTIFICATION_PERMISSION").dump(), R"({"success":true,"authorizationStatus":"authorized"})");
  // Null falls back to the default just as an absent member does; only an explicit false switches
  // a part off. With badge false and sound null the recorded tuple (alert, badge, sound) is (true,
  // false, true).
  EXPECT_EQ(action("REQUEST_NOTIFICATION_PERMISSION", R"({"badge":false,"sound":null})")["success"], true);
  ASSERT_EQ(push().permissions.size(), 2u);
  EXPECT_EQ(push().permissions[0], std::make_tuple(true, true, true));
  EXPECT_EQ(push().permissions[1], std::make_tuple(true, false, true));
  EXPECT_EQ(linesWith("PushNotif [INF] Android POST_NOTIFICATIONS request \u2192 granted=null").size(), 2u);
  EXPECT_EQ(linesWith("PushNotif [INF] FirebaseMessaging permission \u2192 status=authorized").size(), 2u);
}

// Both the reply and the service get the trimmed name: "  news \t" becomes "news". Blank, null,
// absent and payload-less topics share one error.
TEST_F(PushActionsTest, TopicsAreTrimmedAndBlankOnesRefused) {
  EXPECT_EQ(action("SUBSCRIBE_TO_TOPIC", R"({"topic":"  news \t"})").dump(), R"({"success":true,"topic":"news"})");
  EXPECT_EQ(action("UNSUBSCRIBE_FROM_TOPIC", R"({"topic":" news"})").dump(), R"({"success":true,"topic":"news"})");
  EXPECT_EQ(push().subscribed, std::vector<std::string>{"news"});
  EXPECT_EQ(push().unsubscribed, std::vector<std::string>{"news"});
  for (const char* name : {"SUBSCRIBE_TO_TOPIC", "UNSUBSCRIBE_FROM_TOPIC"}) {
    for (const char* payload : {R"({"topic":"   "})", R"({"topic":null})", "{}", ""}) {
      EXPECT_EQ(action(name, payload).dump(), R"({"success":false,"error":"Missing \"topic\" in payload"})") << payload;
    }
  }
  // Covers the whole test so far: neither the successful calls nor the refused topics write a
  // line. The number below is a type error instead and does.
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_FALSE(action("SUBSCRIBE_TO_TOPIC", R"({"topic":5})")["success"].get<bool>());
  EXPECT_EQ(linesWith("Bridge [ERR] SUBSCRIBE_TO_TOPIC: Type error").size(), 1u);
}

TEST_F(PushActionsTest, ListenersStartOncePerPageAndEachMessageIsOneEvent) {
  EXPECT_EQ(action("START_FCM_LISTENERS").dump(), R"({"success":true})");
  // The second start must not register the handlers again; otherwise the two messages below would
  // give four events instead of two.
  EXPECT_EQ(action("START_FCM_LISTENERS").dump(), R"({"success":true,"alreadyStarted":true})");
  EXPECT_TRUE(context.fcmListenersStarted);
  push().deliver(sampleMessage());
  push().open(sampleMessage());
  const auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["action"], "FCM_FOREGROUND_MESSAGE");
  EXPECT_EQ(got[1]["action"], "FCM_MESSAGE_OPENED_APP");
  EXPECT_EQ(got[0]["payload"].dump(), pageObject(sampleMessage()).dump());
}

TEST_F(PushActionsTest, TokenAndInitialMessage) {
  EXPECT_EQ(action("GET_FCM_TOKEN").dump(), R"({"success":true,"token":"fake-token"})");
  // Having no token is a valid answer: the action succeeds with null, and an absent initial
  // message is treated the same way.
  push().tokenValue.reset();
  EXPECT_EQ(action("GET_FCM_TOKEN").dump(), R"({"success":true,"token":null})");
  EXPECT_EQ(action("GET_INITIAL_FCM_MESSAGE").dump(), R"({"success":true,"message":null})");
  push().initial = sampleMessage();
  EXPECT_EQ(action("GET_INITIAL_FCM_MESSAGE")["message"].dump(), pageObject(sampleMessage()).dump());
}

TEST_F(PushActionsTest, NoPushOrNotificationActionWaitsAnyLonger) {
  const auto waiting = bridge::ActionTable::instance().waiting();
  for (auto action :
       {bridge::BridgeActionFromSdk::initFirebaseApp, bridge::BridgeActionFromSdk::initLocalNotifications,
        bridge::BridgeActionFromSdk::requestNotificationPermission, bridge::BridgeActionFromSdk::startFcmListeners,
        bridge::BridgeActionFromSdk::subscribeToTopic, bridge::BridgeActionFromSdk::unsubscribeFromTopic,
        bridge::BridgeActionFromSdk::getFcmToken, bridge::BridgeActionFromSdk::getInitialFcmMessage,
        bridge::BridgeActionFromSdk::showLocalNotification}) {
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), action), 0) << bridge::wireText(action);
  }
}

}  // namespace
}  // namespace kv::notifications::test
