#include <gtest/gtest.h>

#include <set>

#include "bridge/BridgeAction.h"
#include "bridge/BridgeMessage.h"
#include "bridge/BridgeNamespace.h"
#include "bridge/DeliverToPage.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"

namespace kv::bridge {
namespace {

TEST(BridgeActionTest, EveryWireTextIsUniqueAndLooksUpItsOwnValue) {
  std::set<std::string_view> seen;
  for (auto action : allBridgeActions()) {
    auto text = wireText(action);
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_EQ(bridgeActionFromText(text), action) << text;
  }
  EXPECT_EQ(seen.size(), 58u);
  EXPECT_EQ(wireText(BridgeActionFromSdk::getVersion), "GET_APP_VERSION");
  EXPECT_EQ(wireText(BridgeActionFromSdk::directoryExists), "DIR_EXISTS");
  EXPECT_EQ(wireText(BridgeActionFromSdk::openWebView), "OPEN_WEBVIEW");
}

TEST(BridgeActionTest, MatchingIsExact) {
  for (const char* text : {"ready", "READY ", " READY", "", "FOO", "Save"}) {
    EXPECT_FALSE(bridgeActionFromText(text)) << text;
  }
}

TEST(BridgeNamespaceTest, LooksUpTheFourWireTextsOnly) {
  EXPECT_EQ(bridgeNamespaceFromText("__global"), BridgeNamespace::global);
  EXPECT_EQ(bridgeNamespaceFromText("projects"), BridgeNamespace::projects);
  EXPECT_EQ(bridgeNamespaceFromText("static-sdk-assets"), BridgeNamespace::staticSdkAssets);
  EXPECT_EQ(bridgeNamespaceFromText("downloaded-files"), BridgeNamespace::downloadedFiles);
  EXPECT_FALSE(bridgeNamespaceFromText("global"));
  EXPECT_FALSE(bridgeNamespaceFromText("Projects"));
  EXPECT_FALSE(bridgeNamespaceFromText(std::optional<std::string>()));
}

TEST(BridgeMessageTest, ParsesTextsPayloadHeadersAndIgnoresUnknownMembers) {
  auto m = BridgeMessage::fromJson(Json::parse(R"({"action":"SAVE","namespace":"projects","projectId":"p1",
      "key":null,"payload":{"a":[1,2]},"headers":{"a":"1"},"body":7,"extra":{"x":1}})"));
  EXPECT_EQ(m.action, "SAVE");
  EXPECT_EQ(m.namespace_, "projects");
  EXPECT_EQ(m.projectId, "p1");
  EXPECT_FALSE(m.key);
  EXPECT_EQ(m.payload, Json::parse(R"({"a":[1,2]})"));
  ASSERT_TRUE(m.headers);
  EXPECT_EQ(*m.headers, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}}));
  EXPECT_EQ(m.body, 7);
  EXPECT_EQ(BridgeMessage::fromJson(Json::object()).action, "");
}

TEST(BridgeMessageTest, MistypedMembersFailTheParse) {
  const char* bad[] = {
      R"({"action":"READ","key":5})", R"({"action":1})", R"({"namespace":{"a":1}})", R"({"headers":{"a":1}})",
      R"({"headers":["a"]})",         R"({"url":true})", R"({"requestId":2})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(BridgeMessage::fromJson(Json::parse(text)), BridgeTypeError) << text;
  }
  EXPECT_NO_THROW(BridgeMessage::fromJson(Json::parse(R"({"action":"READ"})")));
}

TEST(BridgeMessageTest, TextAndJsonForms) {
  auto m = BridgeMessage::fromJson(Json::parse(
      R"({"body":[1],"url":"u","requestId":"r9","key":"k","action":"READ","payload":null,"headers":{"h":"v"}})"));
  EXPECT_EQ(m.toText(), "BridgeMessage(action: READ, namespace: null, projectId: null, key: k, requestId: r9)");
  EXPECT_EQ(m.toJson().dump(),
            R"({"action":"READ","key":"k","requestId":"r9","url":"u","headers":{"h":"v"},"body":[1]})");
  EXPECT_EQ(BridgeMessage{}.toJson().dump(), R"({"action":""})");
}

TEST(DeliverToPageTest, ScriptCarriesTheCompactEventTwice) {
  Json event = Json::object();
  event["action"] = "X";
  event["total"] = 10;
  const std::string expected =
      "        if (window.SdkReceiveMessage) {\n"
      "          window.SdkReceiveMessage({\"action\":\"X\",\"total\":10});\n"
      "        } else {\n"
      "          window.postMessage({\"action\":\"X\",\"total\":10}, '*');\n"
      "        }\n"
      "      ";
  EXPECT_EQ(deliveryScript(event), expected);

  test::FakePorts ports;
  auto controller = std::make_shared<test::FakeWebViewController>();
  test::runCore(deliverToPage(controller, event));
  ASSERT_EQ(controller->scripts.size(), 1u);
  // With no file server running there is no document of the shell to deliver to.
  EXPECT_EQ(controller->scripts[0], "if (false) {\n" + expected + "\n}");

  // Delivery completes only once the page has run the script.
  controller->holdEvaluations = true;
  bool delivered = false;
  boost::asio::co_spawn(Runtime::instance().loop(), deliverToPage(controller, event),
                        [&](std::exception_ptr) { delivered = true; });
  test::drainLoop();
  EXPECT_FALSE(delivered);
  ASSERT_EQ(controller->pendingEvaluations.size(), 1u);
  controller->pendingEvaluations[0]();
  test::drainLoop();
  EXPECT_TRUE(delivered);
}

// A page that navigated to another site keeps running scripts the shell evaluates; the guard tests
// the engine's own location object, which no page can redefine.
TEST(DeliverToPageTest, EventsReachOnlyDocumentsOfTheShellsOrigins) {
  EXPECT_EQ(forShellDocuments("go();", {"https://localhost:4000", "http://dev.test:8080"}),
            "if (window.location.origin === \"https://localhost:4000\" || "
            "window.location.origin === \"http://dev.test:8080\") {\ngo();\n}");
  // An origin is always a string literal, whatever it holds.
  EXPECT_EQ(forShellDocuments("go();", {"https://a\"||true||\"b</script>"}),
            "if (window.location.origin === \"https://a\\\"||true||\\\"b</script>\") {\ngo();\n}");
}

}  // namespace
}  // namespace kv::bridge
