/*
 * Sends notification actions through the bridge as JSON and checks the reply, the log lines and
 * what the fake desktop was asked to show. Initialising stores a default channel and decides which
 * page hears about taps. Showing uses the channel in its own payload or else that default, and the
 * channel's importance sets the priority. Missing members are answered quietly, while wrong types
 * and failures are also logged as bridge errors.
 */
#include <filesystem>
#include <fstream>

#include "NotificationsFixture.h"
#include "notifications/LocalNotificationService.h"
#include "storage/LocalStorageService.h"

namespace kv::notifications::test {
namespace {

using bridge::Json;
using platform::NotificationPriority;

class LocalNotificationsTest : public NotificationsFixture {
 protected:
  // The payload is pasted in as raw JSON, so a test can send any kind of value, even one that is
  // not an object.
  Json init(const std::string& payload) {
    return call(R"({"action":"INIT_LOCAL_NOTIFICATIONS","payload":)" + payload + "}");
  }
  Json show(const std::string& payload) {
    return call(R"({"action":"SHOW_LOCAL_NOTIFICATION","payload":)" + payload + "}");
  }
  // Needs at least one shown notification, as back() on an empty list is undefined.
  const platform::DesktopNotification& lastShown() { return ports.notifications.shown.back(); }
};

TEST_F(LocalNotificationsTest, ValidationFailuresReplyTheirTextWithoutALogLine) {
  struct Case {
    const char* action;
    const char* payload;
    const char* error;
  };
  // An empty text and null count as missing, just like an absent member.
  const Case cases[] = {
      {"INIT_LOCAL_NOTIFICATIONS", "{}", "Missing \"defaultIcon\" in payload"},
      {"INIT_LOCAL_NOTIFICATIONS", R"({"defaultIcon":""})", "Missing \"defaultIcon\" in payload"},
      {"INIT_LOCAL_NOTIFICATIONS", R"({"defaultIcon":null})", "Missing \"defaultIcon\" in payload"},
      {"INIT_LOCAL_NOTIFICATIONS", R"({"defaultIcon":"i","channel":{"id":"c"}})", "channel must include id and name"},
      {"INIT_LOCAL_NOTIFICATIONS", R"({"defaultIcon":"i","channel":{"name":"n","id":null}})",
       "channel must include id and name"},
      {"SHOW_LOCAL_NOTIFICATION", R"({"iconResName":"i"})", "Payload must include id (int) and iconResName"},
      {"SHOW_LOCAL_NOTIFICATION", R"({"id":1,"iconResName":null})", "Payload must include id (int) and iconResName"},
  };
  for (const auto& c : cases) {
    const auto reply = call(std::string(R"({"action":")") + c.action + R"(","payload":)" + c.payload + "}");
    EXPECT_EQ(reply.dump(), Json({{"success", false}, {"error", c.error}}).dump()) << c.payload;
  }
  // A refused payload must leave no trace: no log line, no initialisation and nothing shown.
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_EQ(ports.notifications.initialized, 0);
  EXPECT_TRUE(ports.notifications.shown.empty());
}

TEST_F(LocalNotificationsTest, MembersOfTheWrongKindFailWithALoggedError) {
  for (const char* message : {R"({"action":"SHOW_LOCAL_NOTIFICATION","payload":{"id":"7","iconResName":"i"}})",
                              R"({"action":"SHOW_LOCAL_NOTIFICATION","payload":{"id":7,"iconResName":3}})",
                              R"({"action":"INIT_LOCAL_NOTIFICATIONS","payload":{"defaultIcon":5}})",
                              R"({"action":"INIT_LOCAL_NOTIFICATIONS","payload":"icon"})"}) {
    // Cleared for each message so that the count below covers this one alone.
    sink.clear();
    const auto reply = call(message);
    EXPECT_FALSE(reply["success"].get<bool>()) << message;
    EXPECT_NE(reply["error"].get<std::string>().find("Type error"), std::string::npos) << reply.dump();
    EXPECT_EQ(linesWith("Bridge [ERR]").size(), 1u) << message;
  }
}

TEST_F(LocalNotificationsTest, ChannelImportanceBecomesThePriorityOfItsNotifications) {
  struct Case {
    const char* importance;  // JSON member text, empty for none
    Importance expected;
    NotificationPriority priority;
  };
  // Numbers and names are both accepted, and names in any of the letter cases tried here. What is
  // not recognised (7, "urgent", true) or left out becomes high. None and low both end up as low
  // priority.
  const Case cases[] = {
      {"5", Importance::max, NotificationPriority::urgent},
      {"\"MAX\"", Importance::max, NotificationPriority::urgent},
      {"7", Importance::high, NotificationPriority::high},
      {"\"urgent\"", Importance::high, NotificationPriority::high},
      {"", Importance::high, NotificationPriority::high},
      {"true", Importance::high, NotificationPriority::high},
      {"0", Importance::none, NotificationPriority::low},
      {"\"None\"", Importance::none, NotificationPriority::low},
      {"2", Importance::low, NotificationPriority::low},
      {"\"default\"", Importance::defaultImportance, NotificationPriority::normal},
  };
  for (const auto& c : cases) {
    // Tests the first character: an empty text leaves the member out altogether instead of sending
    // an empty value.
    const std::string importance = *c.importance ? std::string(R"(,"importance":)") + c.importance : "";
    ASSERT_TRUE(init(R"({"defaultIcon":"app","channel":{"id":"c","name":"News")" + importance + "}}")["success"]);
    EXPECT_EQ(LocalNotificationService::instance().defaultChannel()->importance, c.expected) << c.importance;
    // Carries no channel of its own, so its priority can only come from the default channel just
    // stored.
    ASSERT_TRUE(show(R"({"id":1,"iconResName":"app"})")["success"]);
    EXPECT_EQ(lastShown().priority, c.priority) << c.importance;
  }
  EXPECT_EQ(linesWith("PushNotif [INF] Local notifications initialized (icon=app)").size(), std::size(cases));
}

TEST_F(LocalNotificationsTest, DefaultChannelIsKeptUnlessAValidChannelReplacesIt) {
  ASSERT_TRUE(init(R"({"defaultIcon":"app","channel":{"id":"first","name":"First","importance":1}})")["success"]);
  // A channel that is not an object is ignored, while an object without id or name is refused.
  ASSERT_TRUE(init(R"({"defaultIcon":"app","channel":"not an object"})")["success"]);
  ASSERT_TRUE(init(R"({"defaultIcon":"app"})")["success"]);
  EXPECT_EQ(LocalNotificationService::instance().defaultChannel()->id, "first");

  // From here on the fake desktop fails to initialise.
  ports.notifications.error = "no desktop";
  EXPECT_EQ(init(R"({"defaultIcon":"app","channel":{"id":"second","name":"Second"}})").dump(),
            R"({"success":false,"error":"no desktop"})");
  // The failed call named a valid channel, yet "first" stays: the default changes only when
  // initialisation succeeds.
  EXPECT_EQ(LocalNotificationService::instance().defaultChannel()->id, "first");
  // Three of the four calls succeeded, and only those log the line.
  EXPECT_EQ(linesWith("initialized").size(), 3u);
  EXPECT_EQ(linesWith("Bridge [ERR] INIT_LOCAL_NOTIFICATIONS: no desktop").size(), 1u);
}

TEST_F(LocalNotificationsTest, ShowNeedsAChannelFromThePayloadOrTheDefault) {
  // Nothing has been initialised in this test, so there is no default channel to fall back on.
  const auto missing = show(R"({"id":7,"iconResName":"app"})");
  const std::string text =
      "Bad state: No notification channel configured. Pass channelId/channelName or call "
      "initializeLocalNotifications with a channel first.";
  EXPECT_EQ(missing.dump(), Json({{"success", false}, {"error", text}}).dump());
  EXPECT_EQ(linesWith("Bridge [ERR] SHOW_LOCAL_NOTIFICATION: " + text).size(), 1u);

  // Its own channel works without any initialisation; a fraction of the id is dropped.
  EXPECT_EQ(show(R"({"id":7.9,"iconResName":"app","title":"T","body":"B","channelId":"c","channelName":"C"})").dump(),
            R"({"success":true})");
  // 7.9 became 7, and the prefix makes up the name under which the desktop knows the notification.
  EXPECT_EQ(lastShown().id, "local-7");
  EXPECT_EQ(lastShown().title, "T");
  EXPECT_EQ(lastShown().body, "B");
  EXPECT_EQ(lastShown().icon, "app");
  // The payload gives no importance, so the channel gets the high default.
  EXPECT_EQ(lastShown().priority, NotificationPriority::high);
}

TEST_F(LocalNotificationsTest, TapReachesThePageThatInitialisedLastWithIdAndPayload) {
  auto first = std::make_shared<kv::test::FakeWebViewController>();
  // From here the calls come from the first page, until the fixture's own controller is put back
  // below.
  context.controller = first;
  ASSERT_TRUE(init(R"({"defaultIcon":"app","channel":{"id":"c","name":"C"}})")["success"]);
  ASSERT_TRUE(show(R"({"id":7,"iconResName":"app","payload":"order-42"})")["success"]);
  ASSERT_TRUE(show(R"({"id":8,"iconResName":"app"})")["success"]);
  context.controller = controller;
  // Names no channel, so it changes only the page that receives taps.
  ASSERT_TRUE(init(R"({"defaultIcon":"app"})")["success"]);

  ASSERT_TRUE(ports.notifications.tap("local-7"));
  ASSERT_TRUE(ports.notifications.tap("local-8"));
  // The first page showed both notifications but hears nothing, because the receiver is looked up
  // at the tap and not fixed when showing.
  EXPECT_TRUE(eventsOf(*first).empty());
  const auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dump(), R"({"action":"LOCAL_NOTIFICATION_TAPPED","payload":{"id":7,"actionId":null,"input":null,)"
                           R"("payload":"order-42","notificationResponseType":"selectedNotificationAction"}})");
  EXPECT_EQ(got[1]["payload"]["id"], 8);
  // Notification 8 was shown without a payload; the member is still sent, as null.
  EXPECT_TRUE(got[1]["payload"]["payload"].is_null());
}

TEST_F(LocalNotificationsTest, IconFileMustLieInsideTheUnpackedSdks) {
  const auto sdks = LocalStorageService::instance().namespaceFolder(StorageNamespace::staticSdkAssets);
  std::filesystem::create_directories(sdks / "probe");
  std::ofstream(sdks / "probe" / "bell.png") << "png";
  // Lies right beside the SDK folder, so one ".." or a link is enough to reach it.
  const auto secret = sdks.parent_path() / "secret.png";
  std::ofstream(secret) << "png";
  std::filesystem::create_symlink(secret, sdks / "probe" / "link.png");
  // Makes probe/up/secret.png lead outside although the path contains no "..".
  std::filesystem::create_directory_symlink(sdks.parent_path(), sdks / "probe" / "up");
  const std::string channel = R"(,"channelId":"c","channelName":"C"})";
  struct Case {
    std::string name;
    std::string expected;
  };
  // The icon is passed on with its links resolved, so the expected path has to be resolved too, in
  // case the temporary folder lies behind a link.
  const std::string bell = std::filesystem::canonical(sdks / "probe" / "bell.png").string();
  // The path with ".." that ends up inside is accepted and the links leading out are not, so what
  // counts is the resolved target. "mail-unread" is no path and is passed on unchanged as an icon
  // name.
  const Case cases[] = {
      {"probe/bell.png", bell},
      {"probe/../probe/bell.png", bell},
      {"mail-unread", "mail-unread"},
      // Paths that name no file inside the SDKs get no icon, never a file elsewhere.
      {"../secret.png", ""},
      {secret.string(), ""},
      {"/etc/hostname", ""},
      {"probe/link.png", ""},
      {"probe/up/secret.png", ""},
      {"probe/missing.png", ""},
  };
  for (const auto& c : cases) {
    // Succeeds even for a refused path: the notification is shown, just without an icon.
    ASSERT_TRUE(show(R"({"id":1,"iconResName":")" + c.name + "\"" + channel)["success"]);
    EXPECT_EQ(lastShown().icon, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kv::notifications::test
