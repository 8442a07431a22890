// The MQTT push service against a real mosquitto with TLS and a password file; messages are
// published with kvctl as an operator would.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <fstream>

#include "PushBrokerFixture.h"
#include "bridge/ActionTable.h"
#include "bridge/BridgeContext.h"
#include "core/Clock.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/Timer.h"
#include "logging/LogSink.h"
#include "notifications/MqttPushService.h"
#include "notifications/NotificationActions.h"
#include "notifications/PushMessageJson.h"
#include "support/CoreLoop.h"

namespace kv::notifications {
namespace {

namespace asio = boost::asio;
using test::runCore;

constexpr const char* kAppId = "shop-app";
constexpr const char* kApiKey = "s3cret-api-key";

// Gives the broker a single login, used both by the service under test and by kvctl as the sender.
// This works because the configuration names no ACL file, so any login may read and publish.
class PushBrokerTest : public test::PushBrokerFixture {
 protected:
  void SetUp() override {
    broker_.emplace(dir_.path() / "broker", ca_, kAppId, kApiKey);
    useBroker();
  }
  void TearDown() override {
    // Makes every test here also check that the API key reached no log line. It runs before the
    // base class puts the earlier settings back.
    for (const auto& line : services_.log.lines()) EXPECT_EQ(line.find(kApiKey), std::string::npos) << line;
    PushBrokerFixture::TearDown();
  }

  static platform::PushAppOptions options(std::string apiKey = kApiKey) {
    return PushBrokerFixture::options(kAppId, std::move(apiKey));
  }

  int send(const std::string& target, const std::string& message) {
    return PushBrokerFixture::send(kAppId, kApiKey, target, message);
  }

  bool logged(const std::string& text) const {
    for (const auto& line : services_.log.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Counts lines, not occurrences: each comparison adds 0 or 1.
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : services_.log.lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  // A service whose page listens; with `online`, once its subscriptions are in place at the broker.
  std::unique_ptr<MqttPushService> listening(std::vector<std::string>& received, bool online = true) {
    // A test may call this twice on one log. After a first run that logged the line once, `before`
    // is 1 and the wait needs a second line; a plain logged() would be satisfied by the old one.
    const auto before = count("Push subscriptions restored: ");
    auto service = std::make_unique<MqttPushService>();
    runCore(service->initializeApp(options()));
    // The handler keeps a reference to `received`, so callers declare the vector before the
    // service and it is destroyed after it. Messages are stored as the JSON text made for the
    // page, which lets tests compare field order too.
    service->onForegroundMessage([&](const platform::PushMessage& m) { received.push_back(pageObject(m).dump()); });
    if (online) {
      EXPECT_TRUE(waitUntil([&] { return count("Push subscriptions restored: ") > before; }));
    }
    return service;
  }
};

TEST_F(PushBrokerTest, TokenIsDrawnOnceAndKeptAcrossRestarts) {
  const auto first = runCore(MqttPushService().token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  // This is a new service object, so an equal token has to come from state kept outside the first
  // one.
  EXPECT_EQ(runCore(MqttPushService().token()), first);
}

TEST_F(PushBrokerTest, TopicAndDeviceMessagesArriveInOrderUntilUnsubscribed) {
  std::vector<std::string> received;
  auto service = listening(received);
  const auto token = *runCore(service->token());
  runCore(service->subscribe("news"));

  ASSERT_EQ(send("--topic news", R"({"messageId":"n1","data":{"z":"1","a":"2"},"notification":{"title":"T"}})"), 0);
  ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
  auto first = bridge::Json::parse(received[0]);
  EXPECT_EQ(first["messageId"], "n1");
  // Compared as text because order matters: `z` was sent before `a`, and a sorted map would turn
  // them round.
  EXPECT_EQ(first["data"].dump(), R"({"z":"1","a":"2"})");
  EXPECT_TRUE(first["sentTime"].is_number_integer());  // set by the sender
  // The time differs on each run, so it is blanked before the exact comparison below, which also
  // shows that fields the sender left out reach the page as null.
  first["sentTime"] = nullptr;
  EXPECT_EQ(first.dump(),
            R"({"messageId":"n1","from":null,"category":null,"collapseKey":null,"data":{"z":"1","a":"2"},)"
            R"("notification":{"title":"T","body":null,"android":null},"sentTime":null,"ttl":null})");

  runCore(service->unsubscribe("news"));
  // Sent before the device message, so that if the topic were still subscribed, n2 would take the
  // place of d1 in received[1].
  ASSERT_EQ(send("--topic news", R"({"messageId":"n2"})"), 0);
  ASSERT_EQ(send("--token " + token, R"({"messageId":"d1","ttl":60})"), 0);
  // Waits with >= so that a surplus message does not turn into a timeout; the exact count is
  // checked at the end.
  ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }));
  EXPECT_NE(received[1].find(R"("messageId":"d1")"), std::string::npos);
  EXPECT_NE(received[1].find(R"("ttl":60)"), std::string::npos);
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(PushBrokerTest, MessageSentWhileStoppedArrivesAfterRestart) {
  std::string token;
  {
    std::vector<std::string> received;
    auto service = listening(received);
    token = *runCore(service->token());
  }
  // The block above has destroyed the service, so no client is connected now. The broker has to
  // hold the message for the session, which the next service resumes with the stored token.
  ASSERT_EQ(send("--token " + token, R"({"messageId":"while-away"})"), 0);
  std::vector<std::string> received;
  auto service = listening(received);
  ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
  EXPECT_NE(received[0].find("while-away"), std::string::npos);
}

TEST_F(PushBrokerTest, TapOnTheNotificationOfAnEarlierRunIsTheNextRunsInitialMessage) {
  // With the port not active the message is expected as a shown notification, so the test waits on
  // `shown` and not on `received`.
  ports_.notifications.active = false;
  std::string tapToken;
  {
    std::vector<std::string> received;
    auto service = listening(received);
    const auto token = *runCore(service->token());
    ASSERT_EQ(send("--token " + token, R"({"messageId":"away-1","notification":{"title":"Sale"}})"), 0);
    ASSERT_TRUE(waitUntil([&] { return !ports_.notifications.shown.empty(); }));
    // Copied out of the block because it is all that the next run gets from this one.
    tapToken = ports_.notifications.shown.back().tapToken;
    EXPECT_EQ(ports_.notifications.shown.back().title, "Sale");
  }
  ASSERT_EQ(tapToken.size(), 32u);

  // The tap starts the next run, before any page asks.
  MqttPushService next;
  // Has to come before the tap is reported, or nobody would be listening for it. `next` has had no
  // initializeApp call, so the message must be found from the tap token alone.
  next.listenForEarlierTaps(ports_.notifications);
  ports_.notifications.unknownTap(tapToken);
  auto initial = runCore(next.initialMessage());
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->messageId, "away-1");
  // The initial message is handed out once; a second request finds none.
  EXPECT_FALSE(runCore(next.initialMessage()));
}

TEST_F(PushBrokerTest, AppStartsWithTheBrokerDownAndItsSubscriptionsHoldOnceItIsUp) {
  broker_->stop();
  std::vector<std::string> received;
  // Must not wait for restored subscriptions, which cannot happen while the broker is down.
  auto service = listening(received, false);
  EXPECT_EQ(service->defaultApp().name, "[DEFAULT]");
  const auto token = *runCore(service->token());
  // Waiting for the first failed attempt makes sure that the requests below are made offline.
  ASSERT_TRUE(waitUntil([&] { return logged("Push broker not reachable; retrying in the background: "); }));
  // Offline: each request waits for the connection and answers at once.
  runCore(service->subscribe("news"));
  runCore(service->subscribe("old"));
  runCore(service->unsubscribe("old"));
  EXPECT_TRUE(logged("Push subscription to news waits for the broker"));

  broker_->start();
  // Two topics are the device's own and `news`; `old` was subscribed and dropped again while
  // offline, so it must not be counted.
  ASSERT_TRUE(waitUntil([&] { return logged("Push subscriptions restored: 2 topics"); }));
  EXPECT_TRUE(logged("PushNotif [INF] Connected to the push broker"));
  // Goes out first: had `old` been subscribed after all, o1 would arrive as received[0], where n1
  // is expected.
  ASSERT_EQ(send("--topic old", R"({"messageId":"o1"})"), 0);
  ASSERT_EQ(send("--topic news", R"({"messageId":"n1"})"), 0);
  ASSERT_EQ(send("--token " + token, R"({"messageId":"d1"})"), 0);
  ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }));
  EXPECT_NE(received[0].find(R"("messageId":"n1")"), std::string::npos) << received[0];
  EXPECT_NE(received[1].find(R"("messageId":"d1")"), std::string::npos) << received[1];
  EXPECT_EQ(received.size(), 2u);

  // Lost again: a subscription made meanwhile holds after the broker returns with the session.
  broker_->stop();
  runCore(service->subscribe("late"));
  broker_->start();
  ASSERT_TRUE(waitUntil([&] { return logged("PushNotif [INF] Push connection restored"); }));
  // Now three: the device's own, `news` and `late`. The restored connection alone is not enough,
  // because `late` was requested while the broker was down, and a message sent before it is
  // subscribed would be missed.
  ASSERT_TRUE(waitUntil([&] { return logged("Push subscriptions restored: 3 topics"); }));
  ASSERT_EQ(send("--topic late", R"({"messageId":"l1"})"), 0);
  ASSERT_TRUE(waitUntil([&] { return received.size() == 3; }));
  EXPECT_NE(received[2].find(R"("messageId":"l1")"), std::string::npos) << received[2];
}

TEST_F(PushBrokerTest, WrongPasswordIsLoggedAndFailsTheNextRequestThatNeedsTheBroker) {
  MqttPushService service;
  // Initializing succeeds even with a bad password, since the login happens in the background; the
  // refusal shows up in the log and in later requests.
  EXPECT_EQ(runCore(service.initializeApp(options("wrong"))).name, "[DEFAULT]");
  const std::string reason = "The push broker refused the connection: Not authorized";
  ASSERT_TRUE(waitUntil(
      [&] { return logged("PushNotif [ERR] Push broker refused the login; retrying in the background: " + reason); }));
  // Both directions need the broker, so each must fail with the very text that was logged.
  for (bool subscribe : {true, false}) {
    try {
      runCore(subscribe ? service.subscribe("news") : service.unsubscribe("news"));
      ADD_FAILURE() << "a request went on with a refused login";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), reason);
    }
  }
  // TearDown looks only for the real key, so the refused password is checked here.
  for (const auto& line : services_.log.lines()) EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
}

// INIT_FIREBASE_APP as the page sends it, twice at once: both replies name the one default app.
TEST_F(PushBrokerTest, OverlappingInitsBothReplyTheDefaultApp) {
  broker_->stop();  // the broker's answer must not matter
  MqttPushService service;
  // The port holds a plain pointer to this local service, which is why it is set back to null at
  // the end of the test.
  platform::ports().pushService = &service;
  registerNotificationActions(bridge::ActionTable::instance());
  bridge::BridgeContext context;
  const bridge::Json map = {
      {"action", "INIT_FIREBASE_APP"},
      {"payload", {{"apiKey", kApiKey}, {"appId", kAppId}, {"messagingSenderId", "1"}, {"projectId", "shop"}}}};
  const std::optional<bridge::BridgeMessage> message = bridge::BridgeMessage::fromJson(map);
  const auto* entry = bridge::ActionTable::instance().find(bridge::BridgeActionFromSdk::initFirebaseApp);
  ASSERT_TRUE(entry);
  const bridge::ActionCall call{bridge::BridgeActionFromSdk::initFirebaseApp, map, message};
  std::vector<bridge::Json> replies;
  for (int i = 0; i < 2; ++i) {
    // The coroutines are queued on the loop, which runs inside waitUntil, so both requests are
    // pending before either is handled. The exception argument is ignored: a handler that threw
    // would deliver a default Json, which fails the comparison of the replies.
    asio::co_spawn(Runtime::instance().loop(), entry->handler(context, call),
                   [&](std::exception_ptr, bridge::Json reply) { replies.push_back(std::move(reply)); });
  }
  ASSERT_TRUE(waitUntil([&] { return replies.size() == 2; }));
  for (const auto& reply : replies) EXPECT_EQ(reply.dump(), R"({"success":true,"name":"[DEFAULT]"})");
  EXPECT_TRUE(logged("Firebase initialized (name=[DEFAULT], projectId=shop)"));
  // Shows that the second request found the app of the first one and did not set up another.
  EXPECT_TRUE(logged("reusing default"));
  platform::ports().pushService = nullptr;
}

TEST_F(PushBrokerTest, MessagesFlowAgainAfterTheBrokerRestarts) {
  std::vector<std::string> received;
  auto service = listening(received);
  const auto token = *runCore(service->token());
  runCore(service->subscribe("news"));
  // stop() returns after the broker has exited and start() once it listens again, but the client
  // reconnects in its own time.
  broker_->stop();
  broker_->start();
  // Until the client is back, a message to its session waits in the broker.
  ASSERT_EQ(send("--token " + token, R"({"messageId":"after-restart"})"), 0);
  // Receiving this proves that the client is back, so the topic message that follows tests the
  // `news` subscription, which nobody has renewed by hand.
  ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
  ASSERT_EQ(send("--topic news", R"({"messageId":"topic-after-restart"})"), 0);
  ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
  EXPECT_NE(received[1].find("topic-after-restart"), std::string::npos);
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(PushBrokerTest, WithoutABrokerEveryOperationSaysSo) {
  Settings s = Settings::current();
  // SetUp had set the broker's address; it is removed before the service is created. TearDown
  // restores the settings from before the test.
  s.pushBroker.reset();
  Settings::setCurrent(s);
  MqttPushService service;
  const std::string text = "Push messaging is not configured (pushBroker)";
  // Passes only if the operation throws an Error with exactly this text: no exception is recorded
  // as a failure, and another type escapes and fails the test.
  auto expectText = [&](auto&& operation) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), text);
    }
  };
  // Called without runCore because it is not a coroutine and throws directly; the others deliver
  // their error when they are run.
  expectText([&] { service.apps(); });
  expectText([&] { runCore(service.initializeApp(options())); });
  expectText([&] { runCore(service.token()); });
  expectText([&] { runCore(service.subscribe("news")); });
  expectText([&] { runCore(service.requestPermission(true, true, true)); });
}

}  // namespace
}  // namespace kv::notifications
