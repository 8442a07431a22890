// A tap on a push notification shown by an earlier run: the message it carried is what the
// page gets as the initial message, once; a later tap is an opened-application message.
#include <gtest/gtest.h>

#include "core/Settings.h"
#include "core/Timer.h"
#include "notifications/MqttPushService.h"
#include "notifications/PushMessageJson.h"
#include "notifications/ShownPushNotifications.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"
#include "support/TempDir.h"

namespace kv::notifications {
namespace {

using test::runCore;

platform::PushMessage message(const char* id) {
  return parseWireMessage(std::string(R"({"messageId":")") + id +
                          R"(","data":{"k":"v"},"notification":{"title":"Sale"},"sentTime":5})");
}

class PushLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Runtime::instance();
    previous_ = Settings::current();
    Settings s = Settings::defaults();
    s.dataDir = dir_.path() / "data";
    // Never connected: nothing here needs the broker.
    s.pushBroker = "mqtts://127.0.0.1:1";
    Settings::setCurrent(s);
    runCore(CryptoService::instance().init());
    runCore(LocalStorageService::instance().init());
  }
  void TearDown() override { Settings::setCurrent(previous_); }

  // What an earlier run kept when it showed `m` under `token`.
  void shownByEarlierRun(const std::string& token, const platform::PushMessage& m) {
    ShownPushNotifications earlier;
    runCore(earlier.remember(token, m));
  }

  std::optional<std::string> initial(MqttPushService& service) {
    auto m = runCore(service.initialMessage());
    if (!m) return std::nullopt;
    return pageObject(*m).dump();
  }

  test::FreshServices<CryptoService, LocalStorageService> services_;
  test::TempDir dir_;
  test::FakePorts ports_;
  Settings previous_;
};

TEST_F(PushLaunchTest, TapThatStartedTheShellIsTheInitialMessageOnce) {
  shownByEarlierRun("a1", message("m1"));
  shownByEarlierRun("b2", message("m2"));
  MqttPushService service;
  service.listenForEarlierTaps(ports_.notifications);
  ASSERT_TRUE(ports_.notifications.unknownTap);
  ports_.notifications.unknownTap("b2");
  EXPECT_EQ(initial(service), pageObject(message("m2")).dump());
  EXPECT_EQ(initial(service), std::nullopt);

  // The record is used up: a second tap on the same notification in a new run finds nothing.
  MqttPushService next;
  next.listenForEarlierTaps(ports_.notifications);
  ports_.notifications.unknownTap("b2");
  EXPECT_EQ(initial(next), std::nullopt);
}

TEST_F(PushLaunchTest, TokensNeverShownFindNoMessage) {
  shownByEarlierRun("a1", message("m1"));
  MqttPushService service;
  service.listenForEarlierTaps(ports_.notifications);
  for (const char* forged : {"", "a", "a1 ", "A1", "{\"token\":\"a1\"}"}) ports_.notifications.unknownTap(forged);
  EXPECT_EQ(initial(service), std::nullopt);
  // The genuine one still works afterwards.
  ports_.notifications.unknownTap("a1");
  EXPECT_EQ(initial(service), pageObject(message("m1")).dump());
}

TEST_F(PushLaunchTest, TapOnceAPageListensIsAnOpenedMessageNotTheInitialOne) {
  shownByEarlierRun("a1", message("m1"));
  MqttPushService service;
  service.listenForEarlierTaps(ports_.notifications);
  std::vector<std::string> opened;
  service.onMessageOpenedApp([&](const platform::PushMessage& m) { opened.push_back(*m.messageId); });
  ports_.notifications.unknownTap("a1");
  // The record is read off the loop's thread: wait for the event, not for a fixed time.
  auto delivered = [&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 500 && opened.empty(); ++i) co_await sleepFor(std::chrono::milliseconds(10));
  };
  runCore(delivered());
  EXPECT_EQ(opened, std::vector<std::string>{"m1"});
  EXPECT_EQ(initial(service), std::nullopt);
}

TEST_F(PushLaunchTest, OnlyTheMostRecentNotificationsAreKept) {
  for (int i = 0; i < 40; ++i) shownByEarlierRun("t" + std::to_string(i), message(("m" + std::to_string(i)).c_str()));
  ShownPushNotifications store;
  EXPECT_EQ(runCore(store.take("t7")), std::nullopt);
  auto kept = runCore(store.take("t39"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->messageId, "m39");
  ASSERT_TRUE(runCore(store.take("t8")));
}

}  // namespace
}  // namespace kv::notifications
