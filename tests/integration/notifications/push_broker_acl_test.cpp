// The README's sample broker set-up (docs/push-broker) on a real mosquitto: the devices' shared
// login reaches only its own device topic and the named topics and publishes nothing; the
// sender's login publishes; kvshell's push service works under it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "PushBrokerFixture.h"
#include "core/Errors.h"
#include "notifications/MqttClient.h"
#include "notifications/MqttPushService.h"
#include "notifications/PushTopics.h"

namespace kv::notifications {
namespace {

namespace asio = boost::asio;
using test::runCore;

// The logins the sample ACL names.
constexpr const char* kAppId = "shop-app";
constexpr const char* kApiKey = "the-api-key-of-every-bundle";
constexpr const char* kPublisher = "shop-publisher";
constexpr const char* kPublisherKey = "the-senders-own-password";

const std::filesystem::path kSample = KV_BROKER_SAMPLE_DIR;

std::string textOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PushBrokerAclTest : public test::PushBrokerFixture {
 protected:
  void SetUp() override {
    broker_.emplace(dir_.path() / "broker", ca_,
                    std::vector<test::MosquittoBroker::Login>{{kAppId, kApiKey}, {kPublisher, kPublisherKey}},
                    kSample / "kvshell.conf", kSample / "kvshell.acl");
    useBroker();
  }

  int publish(const std::string& target, const std::string& messageId) {
    return send(kPublisher, kPublisherKey, target, R"({"messageId":")" + messageId + "\"}");
  }

  // A device as kvshell connects it: the app's login, its token as client id. Collects the
  // topics of what it receives.
  std::unique_ptr<MqttClient> device(const std::string& token, std::vector<std::string>& topics) {
    MqttSettings settings;
    settings.broker = parseBrokerAddress(broker_->url());
    settings.clientId = token;
    settings.user = kAppId;
    settings.password = kApiKey;
    settings.extraCaFile = ca_.caCertFile();
    MqttClient::Events events;
    events.message = [&topics](std::string topic, std::string) { topics.push_back(std::move(topic)); };
    return runCore(MqttClient::connect(std::move(settings), std::move(events)));
  }
};

// What the README shows is what these tests run.
TEST(PushBrokerSample, TheReadmeShowsTheTestedFilesAsTheyAre) {
  const auto readme = textOf(KV_README);
  for (const char* name : {"kvshell.conf", "kvshell.acl"}) {
    const auto sample = textOf(kSample / name);
    ASSERT_FALSE(sample.empty()) << name;
    EXPECT_NE(readme.find("```\n" + sample + "```\n"), std::string::npos) << name;
  }
}

TEST_F(PushBrokerAclTest, TheShellReceivesItsDeviceAndTopicMessagesFromTheSender) {
  MqttPushService service;
  runCore(service.initializeApp(options(kAppId, kApiKey)));
  std::vector<std::string> received;
  service.onForegroundMessage([&](const platform::PushMessage& m) { received.push_back(*m.messageId); });
  runCore(service.subscribe("news"));
  const auto token = *runCore(service.token());
  // The app connects in the background; its subscriptions hold once they are restored.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& line : services_.log.lines()) {
      if (line.find("Push subscriptions restored: ") != std::string::npos) return true;
    }
    return false;
  }));

  ASSERT_EQ(publish("--token " + token, "d1"), 0);
  ASSERT_EQ(publish("--topic news", "n1"), 0);
  ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<std::string>{"d1", "n1"}));
}

TEST_F(PushBrokerAclTest, ADeviceReadsNoOtherDevicesTopic) {
  const std::string mine(32, 'a'), theirs(32, 'b');
  std::vector<std::string> mineGot, theirsGot;
  auto victim = device(theirs, theirsGot);
  runCore(victim->subscribe(deviceTopic("shop", theirs)));
  auto attacker = device(mine, mineGot);
  runCore(attacker->subscribe(deviceTopic("shop", mine)));
  // Whether the broker refuses these subscriptions or accepts and filters, nothing may arrive.
  int refused = 0;
  for (const auto& topic :
       {deviceTopic("shop", theirs), std::string("shop/devices/+"), std::string("shop/#"), std::string("#")}) {
    try {
      runCore(attacker->subscribe(topic));
    } catch (const Error&) {
      ++refused;
    }
  }
  // Published in this order, so by the time the attacker's own message arrives the other one
  // would have too.
  ASSERT_EQ(publish("--token " + theirs, "theirs"), 0);
  ASSERT_EQ(publish("--token " + mine, "mine"), 0);
  ASSERT_TRUE(waitUntil([&] { return !mineGot.empty() && !theirsGot.empty(); }));
  // Overlapping subscriptions may bring the own message more than once; nothing else comes.
  for (const auto& topic : mineGot) EXPECT_EQ(topic, deviceTopic("shop", mine));
  EXPECT_EQ(theirsGot, (std::vector<std::string>{deviceTopic("shop", theirs)}));
  RecordProperty("refused_subscriptions", refused);
}

TEST_F(PushBrokerAclTest, OnlyTheSenderPublishes) {
  const std::string token(32, 'c');
  std::vector<std::string> got;
  auto client = device(token, got);
  runCore(client->subscribe(deviceTopic("shop", token)));
  runCore(client->subscribe(namedTopic("shop", "news")));
  for (const auto& topic : {deviceTopic("shop", token), deviceTopic("shop", std::string(32, 'd')),
                            namedTopic("shop", "news"), std::string("shop/other"), std::string("elsewhere")}) {
    EXPECT_THROW(runCore(client->publish(topic, R"({"messageId":"forged"})", std::nullopt)), Error) << topic;
  }
  // kvctl with the devices' login fails too, and says so.
  EXPECT_NE(send(kAppId, kApiKey, "--topic news", R"({"messageId":"forged"})"), 0);
  EXPECT_NE(send(kAppId, kApiKey, "--token " + token, R"({"messageId":"forged"})"), 0);

  ASSERT_EQ(publish("--topic news", "real"), 0);
  ASSERT_TRUE(waitUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{namedTopic("shop", "news")}));
}

}  // namespace
}  // namespace kv::notifications
