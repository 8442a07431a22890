// The MQTT push service against a real mosquitto with TLS and a password file; messages are
// published with kvctl as an operator would.
#include <gtest/gtest.h>

#include <fstream>

#include "PushBrokerFixture.h"
#include "logging/LogSink.h"
#include "notifications/MqttPushService.h"
#include "notifications/PushMessageJson.h"
#include "support/CoreLoop.h"

namespace kv::notifications {
namespace {

namespace asio = boost::asio;
using test::runCore;

constexpr const char* kAppId = "shop-app";
constexpr const char* kApiKey = "s3cret-api-key";

class PushBrokerTest : public test::PushBrokerFixture {
 protected:
  void SetUp() override {
    broker_.emplace(dir_.path() / "broker", ca_, kAppId, kApiKey);
    useBroker();
  }
  void TearDown() override {
    for (const auto& line : services_.log.lines()) EXPECT_EQ(line.find(kApiKey), std::string::npos) << line;
    PushBrokerFixture::TearDown();
  }

  static platform::PushAppOptions options(std::string apiKey = kApiKey) {
    return PushBrokerFixture::options(kAppId, std::move(apiKey));
  }

  int send(const std::string& target, const std::string& message) {
    return PushBrokerFixture::send(kAppId, kApiKey, target, message);
  }

  std::unique_ptr<MqttPushService> listening(std::vector<std::string>& received) {
    auto service = std::make_unique<MqttPushService>();
    runCore(service->initializeApp(options()));
    service->onForegroundMessage([&](const platform::PushMessage& m) { received.push_back(pageObject(m).dump()); });
    return service;
  }
};

TEST_F(PushBrokerTest, TokenIsDrawnOnceAndKeptAcrossRestarts) {
  const auto first = runCore(MqttPushService().token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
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
  EXPECT_EQ(first["data"].dump(), R"({"z":"1","a":"2"})");
  EXPECT_TRUE(first["sentTime"].is_number_integer());  // set by the sender
  first["sentTime"] = nullptr;
  EXPECT_EQ(first.dump(),
            R"({"messageId":"n1","from":null,"category":null,"collapseKey":null,"data":{"z":"1","a":"2"},)"
            R"("notification":{"title":"T","body":null,"android":null},"sentTime":null,"ttl":null})");

  runCore(service->unsubscribe("news"));
  ASSERT_EQ(send("--topic news", R"({"messageId":"n2"})"), 0);
  ASSERT_EQ(send("--token " + token, R"({"messageId":"d1","ttl":60})"), 0);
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
  ASSERT_EQ(send("--token " + token, R"({"messageId":"while-away"})"), 0);
  std::vector<std::string> received;
  auto service = listening(received);
  ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
  EXPECT_NE(received[0].find("while-away"), std::string::npos);
}

TEST_F(PushBrokerTest, TapOnTheNotificationOfAnEarlierRunIsTheNextRunsInitialMessage) {
  ports_.notifications.active = false;
  std::string tapToken;
  {
    std::vector<std::string> received;
    auto service = listening(received);
    const auto token = *runCore(service->token());
    ASSERT_EQ(send("--token " + token, R"({"messageId":"away-1","notification":{"title":"Sale"}})"), 0);
    ASSERT_TRUE(waitUntil([&] { return !ports_.notifications.shown.empty(); }));
    tapToken = ports_.notifications.shown.back().tapToken;
    EXPECT_EQ(ports_.notifications.shown.back().title, "Sale");
  }
  ASSERT_EQ(tapToken.size(), 32u);

  // The tap starts the next run, before any page asks.
  MqttPushService next;
  next.listenForEarlierTaps(ports_.notifications);
  ports_.notifications.unknownTap(tapToken);
  auto initial = runCore(next.initialMessage());
  ASSERT_TRUE(initial);
  EXPECT_EQ(initial->messageId, "away-1");
  EXPECT_FALSE(runCore(next.initialMessage()));
}

TEST_F(PushBrokerTest, WrongPasswordFailsWithTheBrokersReason) {
  MqttPushService service;
  try {
    runCore(service.initializeApp(options("wrong")));
    FAIL() << "connected with a wrong password";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The push broker refused the connection: Not authorized");
  }
  EXPECT_TRUE(service.apps().empty());
  // The page may try again with the right key.
  EXPECT_EQ(runCore(service.initializeApp(options())).name, "[DEFAULT]");
}

TEST_F(PushBrokerTest, MessagesFlowAgainAfterTheBrokerRestarts) {
  std::vector<std::string> received;
  auto service = listening(received);
  const auto token = *runCore(service->token());
  runCore(service->subscribe("news"));
  broker_->stop();
  broker_->start();
  // Until the client is back, a message to its session waits in the broker.
  ASSERT_EQ(send("--token " + token, R"({"messageId":"after-restart"})"), 0);
  ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
  ASSERT_EQ(send("--topic news", R"({"messageId":"topic-after-restart"})"), 0);
  ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
  EXPECT_NE(received[1].find("topic-after-restart"), std::string::npos);
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(PushBrokerTest, WithoutABrokerEveryOperationSaysSo) {
  Settings s = Settings::current();
  s.pushBroker.reset();
  Settings::setCurrent(s);
  MqttPushService service;
  const std::string text = "Push messaging is not configured (pushBroker)";
  auto expectText = [&](auto&& operation) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), text);
    }
  };
  expectText([&] { service.apps(); });
  expectText([&] { runCore(service.initializeApp(options())); });
  expectText([&] { runCore(service.token()); });
  expectText([&] { runCore(service.subscribe("news")); });
  expectText([&] { runCore(service.requestPermission(true, true, true)); });
}

}  // namespace
}  // namespace kv::notifications
