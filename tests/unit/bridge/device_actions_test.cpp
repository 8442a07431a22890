/*
 * Checks the replies, log lines and port calls of the bridge's device and window actions. Each
 * test sets up the fake ports, sends a message through act and the real dispatcher, then compares
 * the reply with what the sink and the fakes recorded. Failures show up in two ways that the tests
 * keep apart: some come back as a reply with success false, others leave the call as an exception.
 * Tests that loop over cases clear the recorders where a count has to belong to one case.
 */
#include "BridgeFixture.h"
#include "bridge/ActionTable.h"
#include "bridge/BridgeMessage.h"

namespace kv::bridge::test {
namespace {

using platform::ChannelResult;
using platform::LaunchMode;

class DeviceActionsTest : public BridgeFixture {
 protected:
  // The base fixture does not set setBackgroundColor, so it is added here, recording each colour
  // in call order.
  void SetUp() override {
    BridgeFixture::SetUp();
    context.setBackgroundColor = [this](std::uint32_t argb) { backgrounds.push_back(argb); };
  }

  // Hides the base act so that the payload can be left out. A null payload drops the member
  // altogether: act("GET_DEVICE_ID") sends [{"action":"GET_DEVICE_ID"}], with no "payload" key.
  Json act(const std::string& action, Json payload = nullptr) {
    Json message = {{"action", action}};
    if (!payload.is_null()) message["payload"] = std::move(payload);
    return callWith(Json::array({message}));
  }

  // An answer that carries a value and keeps the default kind, as from a host that handled the
  // call.
  static ChannelResult result(Json value) {
    ChannelResult r;
    r.value = std::move(value);
    return r;
  }
  // Code and message are filled in for every kind, though only the platformError log lines are
  // expected to show them, as "E_HOST: the host said no".
  static ChannelResult kind(ChannelResult::Kind k) {
    ChannelResult r;
    r.kind = k;
    r.code = "E_HOST";
    r.message = "the host said no";
    return r;
  }

  std::vector<std::uint32_t> backgrounds;
};

// Replies are compared as whole objects, so an unexpected extra member such as "error" fails the
// test as well.
const Json kSucceeded = Json::parse(R"({"success":true})");
const Json kNotSucceeded = Json::parse(R"({"success":false})");

// Compares every action still listed as waiting with each name below, and passes trivially once
// that list is empty.
TEST_F(DeviceActionsTest, NoDeviceOrWindowActionWaitsForAHandler) {
  for (auto action : ActionTable::instance().waiting()) {
    for (const char* mine :
         {"GET_DEVICE_ID", "GET_DEVICE_INFO", "GET_APP_VERSION", "GET_BUILD_NUMBER", "GET_DEVICE_TYPE",
          "GET_SYSTEM_UPTIME", "ENABLE_WAKELOCK", "DISABLE_WAKELOCK", "SET_FULLSCREEN", "SET_PREFERRED_ORIENTATIONS",
          "SET_SYSTEM_UI_MODE", "SET_SYSTEM_UI_OVERLAY_STYLE", "GET_SAFE_AREA_INSETS", "HAPTIC_FEEDBACK", "LAUNCH_URL",
          "REQUEST_IN_APP_REVIEW"}) {
      EXPECT_NE(wireText(action), mine);
    }
  }
}

// The firmware UUID is trimmed and lower-cased. One that is all F or all zero, blank or unreadable
// counts as no identifier, and the device id is used instead.
TEST_F(DeviceActionsTest, DeviceIdPrefersARealFirmwareUuidInLowerCase) {
  struct Case {
    std::optional<std::string> uuid;
    std::string expected;
  };
  // Taken before the next line swaps in an upper-case id, so a reply equal to it shows that the
  // device id is lower-cased too.
  const std::string fallback = ports.system.device.deviceId.value();
  ports.system.device.deviceId = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";  // replied in lower case too
  for (const Case& c : std::vector<Case>{
           {"ABCDEF01-2345-6789-ABCD-EF0123456789\n", "abcdef01-2345-6789-abcd-ef0123456789"},
           {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", fallback},
           {"ffffffff-ffff-ffff-ffff-ffffffffffff\n", fallback},
           {"00000000-0000-0000-0000-000000000000", fallback},
           {" \n", fallback},
           {std::nullopt, fallback},
       }) {
    ports.system.uuid = c.uuid;
    EXPECT_EQ(act("GET_DEVICE_ID"), c.expected) << c.uuid.value_or("(unreadable)");
  }
}

// Covers two ways to end up without an id: a placeholder UUID with no device id, and an unreadable
// UUID with a device query that fails.
TEST_F(DeviceActionsTest, DeviceIdWithoutAnyIdentifierFailsTheCall) {
  ports.system.uuid = "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF";
  ports.system.device.deviceId.reset();
  EXPECT_THROW(
      {
        try {
          act("GET_DEVICE_ID");
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Failed to retrieve device ID on linux");
          // Rethrows the same object, so its real type survives for the outer EXPECT_THROW to
          // check after the text has been compared.
          throw;
        }
      },
      Error);
  ports.system.uuid.reset();
  ports.system.failDevice = true;
  EXPECT_THROW(act("GET_DEVICE_ID"), Error);
}

// Member order is part of the contract: an object with sorted keys would start with buildId and
// fail here.
TEST_F(DeviceActionsTest, DeviceInfoHasItsMembersInOrderEndingWithThePlatform) {
  ports.system.device.idLike = std::vector<std::string>{"ubuntu", "debian"};
  auto reply = act("GET_DEVICE_INFO");
  std::vector<std::string> keys;
  for (auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"computerName", "numberOfCores", "systemMemoryInMegabytes", "userName", "name",
                                      "version", "id", "idLike", "versionCodename", "versionId", "prettyName",
                                      "buildId", "variant", "variantId", "kernelRelease", "deviceId", "platform"}));
  EXPECT_EQ(reply["numberOfCores"], 4);
  EXPECT_EQ(reply["idLike"], Json::parse(R"(["ubuntu","debian"])"));
  // Indexing a missing member would also give null; the key list above is what proves that unknown
  // facts are sent as null, not left out.
  EXPECT_TRUE(reply["version"].is_null());
  EXPECT_EQ(reply["platform"], "linux");
}

// The byte 0xff is not valid UTF-8, so the collected facts cannot be serialized. The reply then
// shrinks to the platform alone and one error is logged.
TEST_F(DeviceActionsTest, DeviceInfoThatJsonCannotCarryFallsBackToThePlatform) {
  ports.system.device.computerName = "bad\xff";
  EXPECT_EQ(act("GET_DEVICE_INFO"), Json::parse(R"({"platform":"linux"})"));
  ASSERT_EQ(linesWith("App [ERR] Failed to encode device info: ").size(), 1u);

  // A failing device query is not covered by that fallback; it fails the call.
  ports.system.failDevice = true;
  EXPECT_THROW(act("GET_DEVICE_INFO"), Error);
}

// Version and build number are expected as strings, the uptime as a number. Failed package facts
// fail the call, while a failed uptime answers 0 and logs an error.
TEST_F(DeviceActionsTest, PackageFactsDeviceTypeAndUptime) {
  EXPECT_EQ(act("GET_APP_VERSION"), "0.1.0");
  EXPECT_EQ(act("GET_BUILD_NUMBER"), "7");
  EXPECT_EQ(act("GET_DEVICE_TYPE"), "desktop");
  EXPECT_EQ(act("GET_SYSTEM_UPTIME"), 3600000);
  ports.system.failPackageInfo = true;
  EXPECT_THROW(act("GET_APP_VERSION"), Error);
  EXPECT_THROW(act("GET_BUILD_NUMBER"), Error);
  ports.system.failUptime = true;
  EXPECT_EQ(act("GET_SYSTEM_UPTIME"), 0);
  EXPECT_EQ(linesWith("Uptime [ERR] getSystemUptime: no boot clock").size(), 1u);
}

// Only a true answer from the host counts as success. False and null are still logged as completed
// calls with their result, and the two failing kinds differ in log level and text but not in
// reply.
TEST_F(DeviceActionsTest, WakelockAnswersAndLogLines) {
  struct Case {
    const char* action;
    ChannelResult answer;
    Json reply;
    std::string line;
  };
  using K = ChannelResult::Kind;
  const std::vector<Case> cases{
      {"ENABLE_WAKELOCK", result(true), kSucceeded, "Wakelock [OK ] Wakelock enabled (result=true)"},
      {"ENABLE_WAKELOCK", result(false), kNotSucceeded, "Wakelock [OK ] Wakelock enabled (result=false)"},
      {"ENABLE_WAKELOCK", result(nullptr), kNotSucceeded, "Wakelock [OK ] Wakelock enabled (result=null)"},
      {"DISABLE_WAKELOCK", result(true), kSucceeded, "Wakelock [INF] Wakelock disabled (result=true)"},
      {"ENABLE_WAKELOCK", kind(K::platformError), kNotSucceeded,
       "Wakelock [ERR] Failed to enable wakelock: E_HOST: the host said no"},
      {"DISABLE_WAKELOCK", kind(K::platformError), kNotSucceeded,
       "Wakelock [ERR] Failed to disable wakelock: E_HOST: the host said no"},
      {"DISABLE_WAKELOCK", kind(K::notImplemented), kNotSucceeded,
       "Wakelock [WRN] wakelock_channel not available on this platform"},
  };
  for (const auto& c : cases) {
    // Both recorders are cleared for each case, so the counts of one below refer to this call
    // alone.
    sink.clear();
    ports.hostChannels.calls.clear();
    ports.hostChannels.next = c.answer;
    EXPECT_EQ(act(c.action), c.reply) << c.line;
    EXPECT_EQ(linesWith(c.line).size(), 1u) << c.line;
    ASSERT_EQ(ports.hostChannels.calls.size(), 1u);
    EXPECT_EQ(ports.hostChannels.calls[0].channel, "wakelock_channel");
    // action is a C string, so it is wrapped in std::string to compare text and not addresses.
    EXPECT_EQ(ports.hostChannels.calls[0].method,
              std::string(c.action) == "ENABLE_WAKELOCK" ? "enableWakelock" : "disableWakelock");
  }
  // Unlike a platformError answer, whose reply is a bare success false, this error's text reaches
  // the reply and is logged under the Bridge tag.
  ports.hostChannels.error = "channel broke";
  EXPECT_EQ(act("ENABLE_WAKELOCK"), failure("channel broke"));
  EXPECT_EQ(linesWith("Bridge [ERR] ENABLE_WAKELOCK: channel broke").size(), 1u);
}

// In the log line the value in brackets is what was asked for and the one after the arrow is the
// host's answer. Refusal, platform error and missing channel all give the same reply, so only the
// log tells them apart.
TEST_F(DeviceActionsTest, FullscreenAsksTheWindowChannelAndReportsItsAnswer) {
  ports.hostChannels.next = result(true);
  EXPECT_EQ(act("SET_FULLSCREEN"), kSucceeded);
  EXPECT_EQ(act("SET_FULLSCREEN", {{"enabled", true}}), kSucceeded);
  ASSERT_EQ(ports.hostChannels.calls.size(), 2u);
  EXPECT_EQ(ports.hostChannels.calls[0].channel, "window_channel");
  EXPECT_EQ(ports.hostChannels.calls[0].method, "setFullscreen");
  EXPECT_EQ(ports.hostChannels.calls[0].arguments, false);  // no payload: leave full screen
  EXPECT_EQ(ports.hostChannels.calls[1].arguments, true);
  EXPECT_EQ(linesWith("Window [INF] setFullscreen(false) \u2192 true").size(), 1u);
  EXPECT_EQ(linesWith("Window [INF] setFullscreen(true) \u2192 true").size(), 1u);

  ports.hostChannels.next = result(false);
  EXPECT_EQ(act("SET_FULLSCREEN", {{"enabled", true}}), kNotSucceeded);
  ports.hostChannels.next = kind(ChannelResult::Kind::platformError);
  EXPECT_EQ(act("SET_FULLSCREEN", {{"enabled", true}}), kNotSucceeded);
  EXPECT_EQ(linesWith("Window [ERR] Failed to set fullscreen: E_HOST: the host said no").size(), 1u);
  ports.hostChannels.next = kind(ChannelResult::Kind::notImplemented);
  EXPECT_EQ(act("SET_FULLSCREEN", {{"enabled", true}}), kNotSucceeded);
  EXPECT_EQ(linesWith("Window [WRN] window_channel not available on this platform").size(), 1u);
}

// With no channel port at all, the actions must reply and log just as they do for a notImplemented
// answer.
TEST_F(DeviceActionsTest, AFrontEndWithoutChannelsAnswersAsAHostWithoutThem) {
  platform::ports().hostChannels = nullptr;
  EXPECT_EQ(act("SET_FULLSCREEN", {{"enabled", true}}), kNotSucceeded);
  EXPECT_EQ(act("ENABLE_WAKELOCK"), kNotSucceeded);
  EXPECT_EQ(linesWith("window_channel not available on this platform").size(), 1u);
  EXPECT_EQ(linesWith("wakelock_channel not available on this platform").size(), 1u);
}

// Covers wrong members, a list with one bad element, and payloads that are not objects. Each must
// come back as a "Type error" reply with a matching log line, not as an exception.
TEST_F(DeviceActionsTest, WronglyTypedPayloadsAreCaughtErrors) {
  const std::vector<std::pair<const char*, Json>> cases{
      {"SET_FULLSCREEN", {{"enabled", "yes"}}},
      {"SET_FULLSCREEN", Json::array({true})},
      {"SET_PREFERRED_ORIENTATIONS", {{"orientations", "portraitUp"}}},
      {"SET_PREFERRED_ORIENTATIONS", {{"orientations", Json::array({"portraitUp", 1})}}},
      {"SET_SYSTEM_UI_MODE", {{"mode", 3}}},
      {"SET_SYSTEM_UI_MODE", "immersive"},
      {"HAPTIC_FEEDBACK", {{"type", 1}}},
      {"LAUNCH_URL", {{"url", 1}}},
      {"LAUNCH_URL", "https://example.org"},
  };
  for (const auto& [action, payload] : cases) {
    sink.clear();
    auto reply = act(action, payload);
    EXPECT_EQ(reply["success"], false) << action << " " << payload.dump();
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Type error")) << reply.dump();
    EXPECT_EQ(linesWith(std::string("Bridge [ERR] ") + action + ": Type error").size(), 1u) << payload.dump();
  }
  // The fakes are not cleared in the loop, so this shows that none of the cases got as far as a
  // port.
  EXPECT_TRUE(ports.hostChannels.calls.empty());
  EXPECT_TRUE(ports.urlLauncher.launched.empty());
}

// Unknown texts such as "sideways" are accepted and logged as given. Manual mode is the exception:
// it fails with no overlays or with only "left", but ["left","top"] passes, and the log still
// lists both.
TEST_F(DeviceActionsTest, OrientationsAndSystemUiModeLogTheGivenTexts) {
  EXPECT_EQ(act("SET_PREFERRED_ORIENTATIONS", {{"orientations", {"portraitUp", "sideways"}}}), kSucceeded);
  EXPECT_EQ(act("SET_PREFERRED_ORIENTATIONS"), kSucceeded);
  EXPECT_EQ(linesWith("Bridge [INF] SET_PREFERRED_ORIENTATIONS: [portraitUp, sideways]").size(), 1u);
  EXPECT_EQ(linesWith("Bridge [INF] SET_PREFERRED_ORIENTATIONS: []").size(), 1u);

  struct Case {
    Json payload;
    bool ok;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {{{"mode", "manual"}, {"overlays", {"left"}}}, false, "Bridge [ERR] SET_SYSTEM_UI_MODE: Manual mode"},
           {{{"mode", "manual"}}, false, "Bridge [ERR] SET_SYSTEM_UI_MODE: Manual mode"},
           {{{"mode", "manual"}, {"overlays", {"left", "top"}}},
            true,
            "Bridge [INF] SET_SYSTEM_UI_MODE: mode=manual, overlays=[left, top]"},
           {nullptr, true, "Bridge [INF] SET_SYSTEM_UI_MODE: mode=edgeToEdge, overlays=[]"},
           {{{"mode", "sideways"}, {"overlays", {"bottom"}}},
            true,
            "Bridge [INF] SET_SYSTEM_UI_MODE: mode=sideways, overlays=[bottom]"},
       }) {
    sink.clear();
    auto reply = act("SET_SYSTEM_UI_MODE", c.payload);
    EXPECT_EQ(reply["success"], c.ok) << c.payload.dump();
    // An "error" member must be present exactly when the call failed.
    EXPECT_EQ(reply.contains("error"), !c.ok);
    EXPECT_EQ(linesWith(c.line).size(), 1u) << c.line;
  }
}

// Hash signs and surrounding blanks are removed before the digits are read. Six digits get an
// opaque alpha, so "#336699" becomes 0xFF336699; eight already include it, so "#80336699" becomes
// 0x80336699. Other lengths and non-hex text set no background, yet the call still succeeds.
// "#-12345" has six characters after the hash, so a length check alone would let its sign through.
TEST_F(DeviceActionsTest, OverlayStyleSetsThePageBackgroundFromNavColor) {
  struct Case {
    Json navColor;
    std::optional<std::uint32_t> background;
  };
  for (const Case& c : std::vector<Case>{
           {"#336699", 0xFF336699u},
           {"#80336699", 0x80336699u},
           {" ##33#6699 ", 0xFF336699u},
           {"336699FF00", std::nullopt},
           {"#GG0000", std::nullopt},
           {"#-12345", std::nullopt},
           {"", std::nullopt},
           {nullptr, std::nullopt},
       }) {
    backgrounds.clear();
    EXPECT_EQ(act("SET_SYSTEM_UI_OVERLAY_STYLE", {{"navColor", c.navColor}}), kSucceeded);
    EXPECT_EQ(backgrounds, c.background ? std::vector<std::uint32_t>{*c.background} : std::vector<std::uint32_t>{})
        << c.navColor.dump();
  }
  // The sink is not cleared in the loop, so this is one line for each of the eight cases; adding a
  // case changes the number. It also shows that brightness defaults to light.
  EXPECT_EQ(linesWith("Bridge [INF] SET_SYSTEM_UI_OVERLAY_STYLE: brightness=light").size(), 8u);
  act("SET_SYSTEM_UI_OVERLAY_STYLE", {{"brightness", "dark"}});
  EXPECT_EQ(linesWith("SET_SYSTEM_UI_OVERLAY_STYLE: brightness=dark").size(), 1u);
}

// A payload that is not an object, or a navColor that is a number, leaves the call as a
// BridgeTypeError and not as a failure reply.
TEST_F(DeviceActionsTest, OverlayStyleFailsTheCallOnlyForItsColourInput) {
  EXPECT_THROW(act("SET_SYSTEM_UI_OVERLAY_STYLE", "dark"), BridgeTypeError);
  EXPECT_THROW(act("SET_SYSTEM_UI_OVERLAY_STYLE", {{"navColor", 0x336699}}), BridgeTypeError);
  // A wrong brightness is a caught error, after the colour has been applied.
  auto reply = act("SET_SYSTEM_UI_OVERLAY_STYLE", {{"navColor", "#336699"}, {"brightness", true}});
  EXPECT_EQ(reply["success"], false);
  // Exactly one entry also shows that the two calls that threw set no background.
  EXPECT_EQ(backgrounds, std::vector<std::uint32_t>{0xFF336699u});
}

TEST_F(DeviceActionsTest, InsetsHapticsAndReviewOnADesktop) {
  auto insets = act("GET_SAFE_AREA_INSETS");
  // Compared as text because JSON equality treats 0 and 0.0 as the same number; this pins both the
  // decimal form and the member order.
  EXPECT_EQ(insets.dump(), R"({"top":0.0,"bottom":0.0,"left":0.0,"right":0.0})");
  EXPECT_EQ(act("HAPTIC_FEEDBACK", {{"type", "strong"}}), kSucceeded);
  EXPECT_EQ(act("HAPTIC_FEEDBACK"), kSucceeded);
  EXPECT_EQ(act("REQUEST_IN_APP_REVIEW"), Json::parse(R"({"success":false,"available":false})"));
  EXPECT_EQ(linesWith("Bridge [INF] [Review] isAvailable=false").size(), 1u);
}

// A missing or unknown mode falls back to externalApplication. A launcher that returns false gives
// a plain success false without error text.
TEST_F(DeviceActionsTest, LaunchUrlPassesTheAddressAndModeToTheLauncher) {
  struct Case {
    Json mode;
    LaunchMode expected;
  };
  for (const Case& c : std::vector<Case>{{nullptr, LaunchMode::externalApplication},
                                         {"externalApplication", LaunchMode::externalApplication},
                                         {"inAppBrowserView", LaunchMode::inAppBrowserView},
                                         {"inAppWebView", LaunchMode::inAppWebView},
                                         {"platformDefault", LaunchMode::platformDefault},
                                         {"elsewhere", LaunchMode::externalApplication}}) {
    ports.urlLauncher.launched.clear();
    Json payload = {{"url", "mailto:someone@example.org"}};
    // A null mode is left out of the payload, so that case tests a missing member.
    if (!c.mode.is_null()) payload["mode"] = c.mode;
    EXPECT_EQ(act("LAUNCH_URL", payload), kSucceeded);
    ASSERT_EQ(ports.urlLauncher.launched.size(), 1u);
    EXPECT_EQ(ports.urlLauncher.launched[0].first, "mailto:someone@example.org");
    EXPECT_EQ(ports.urlLauncher.launched[0].second, c.expected) << c.mode.dump();
  }
  ports.urlLauncher.result = false;
  EXPECT_EQ(act("LAUNCH_URL", {{"url", "https://example.org/"}}), kNotSucceeded);
}

// A missing and an empty url give the same reply. An address with a space in its host is refused
// before the launcher is called, while the launcher's own error text is passed on in both the
// reply and the log.
TEST_F(DeviceActionsTest, LaunchUrlFailures) {
  const Json missing = failure("Missing \"url\" in payload");
  EXPECT_EQ(act("LAUNCH_URL"), missing);
  EXPECT_EQ(act("LAUNCH_URL", {{"url", ""}}), missing);
  // Has to come before the cases below, which do write to the log; a missing url is answered
  // without a line.
  EXPECT_TRUE(sink.lines().empty());

  auto reply = act("LAUNCH_URL", {{"url", "http://a b/"}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(ports.urlLauncher.launched.empty());

  ports.urlLauncher.error = "Invalid argument: not here";
  EXPECT_EQ(act("LAUNCH_URL", {{"url", "mailto:a@b"}, {"mode", "inAppWebView"}}),
            failure("Invalid argument: not here"));
  EXPECT_EQ(linesWith("Bridge [ERR] LAUNCH_URL: Invalid argument: not here").size(), 1u);
}

}  // namespace
}  // namespace kv::bridge::test
