/*
 * Sends page messages through the bridge and compares three things: the reply, the log lines
 * caught in sink, and what the fixture's callbacks recorded, such as readyCalls and navigations. A
 * test passes either the message's JSON to call or the whole argument array, with an optional
 * origin, to callWith. Two kinds of action behave differently on bad types: those with a handler
 * in the action table let the error out of the call or turn it into a reply, while lifecycle
 * actions log it and reply null. Log lines and records add up within a test, so a count covers the
 * earlier calls too.
 */
#include <filesystem>
#include <fstream>

#include "BridgeFixture.h"
#include "bridge/ActionTable.h"
#include "bridge/BridgeMessage.h"
#include "bridge/CallerCheck.h"
#include "config/AppVariant.h"
#include "storage/LocalStorageService.h"

namespace kv::bridge::test {
namespace {

using DispatcherTest = BridgeFixture;

// Arguments that hold no message at all are dropped quietly. This differs from a message with an
// unknown action, which also gets null but leaves a warning. The text "null" belongs here, while
// other text that does not hold an object throws.
TEST_F(DispatcherTest, ArgumentFormsThatReplyNullWithoutAWord) {
  for (Json args : {Json::array(), Json::array({3}), Json::array({true}), Json::array({Json()}), Json::array({"null"}),
                    Json::array({Json::array({1})})}) {
    EXPECT_EQ(callWith(args), Json()) << args.dump();
  }
  EXPECT_TRUE(sink.lines().empty());
}

TEST_F(DispatcherTest, TextArgumentIsHandledLikeTheObjectItHolds) {
  // The payload has b before a on purpose: the dump at the end must show the same order, so
  // storing and reading back must not sort a page's members.
  const std::string save =
      R"({"action":"SAVE","namespace":"projects","projectId":"p1","key":"k","payload":{"b":1,"a":2}})";
  EXPECT_EQ(callWith(Json::array({save, "ignored extra argument"})), Json());
  // The text form addresses the record by path and the object form by separate members. Equal
  // replies therefore show two things at once: text is parsed like an object, and projects/p1/k
  // names the same record as namespace, projectId and key.
  auto fromText = callWith(Json::array({R"({"action":"READ","path":"projects/p1/k"})"}));
  auto fromObject = call(R"({"action":"READ","namespace":"projects","projectId":"p1","key":"k"})");
  EXPECT_EQ(fromText, fromObject);
  EXPECT_EQ(fromObject["data"].dump(), R"({"b":1,"a":2})");
}

TEST_F(DispatcherTest, BadTextAndMistypedTableMessagesFailTheCall) {
  // The first text is not JSON; the other three are valid JSON but hold an array, a number and a
  // string instead of an object.
  for (const char* text : {"{not json", "[1,2]", "5", "\"READY\""}) {
    EXPECT_THROW(callWith(Json::array({text})), std::exception) << text;
  }
  EXPECT_THROW(call(R"({"action":"READ","namespace":"__global","key":5})"), BridgeTypeError);
  EXPECT_THROW(call(R"({"action":"SAVE","namespace":"__global","key":"k","headers":{"a":1}})"), BridgeTypeError);
  EXPECT_THROW(call(R"({"action":5})"), BridgeTypeError);
  // A missing key is not a type error: the address does not resolve and the reply is null, whereas
  // the numeric key above throws.
  EXPECT_EQ(call(R"({"action":"READ","namespace":"__global"})"), Json());
}

// The same mistyped members that make READ and SAVE throw are caught here, so the page sees null.
// The message is checked before the callback runs, which is why readyCalls stays 0 for a READY
// with a bad key.
TEST_F(DispatcherTest, SecondStageCatchesAndLogsTypeErrors) {
  EXPECT_EQ(call(R"({"action":"READY","key":5})"), Json());
  EXPECT_EQ(call(R"({"action":"FOO","headers":{"a":1}})"), Json());
  EXPECT_EQ(linesWith("BridgeProto [ERR] Error processing message: Type error").size(), 2u);
  EXPECT_EQ(readyCalls, 0);
}

TEST_F(DispatcherTest, LifecycleActionsAreLoggedAtDebugAndReachTheScreen) {
  EXPECT_EQ(call(R"({"action":"READY","requestId":"r1"})"), Json());
  EXPECT_EQ(readyCalls, 1);
  EXPECT_EQ(linesWith("BridgeProto [DBG] Bridge \u2190 READY").size(), 1u);

  call(R"({"action":"READ","namespace":"__global","key":"k"})");
  // The searched text is also the start of the READY line logged above, so one match is that
  // earlier line. A second match would mean READ had logged one of its own.
  EXPECT_TRUE(linesWith("Bridge \u2190 READ").size() == 1u) << "READ must not log the arrow line";

  call(R"({"action":"NAVIGATE","url":"https://x","path":"p/q","payload":"/settings"})");
  EXPECT_EQ(linesWith("[DBG] Bridge \u2190 NAVIGATE https://x p/q").size(), 1u);
  call(R"({"action":"NAVIGATE","payload":{"sdkId":"b","route":"/r"}})");
  call(R"({"action":"NAVIGATE"})");
  ASSERT_EQ(navigations.size(), 3u);
  // A text payload is wrapped as the route, an object payload is handed on unchanged, and a
  // missing payload still navigates, with a null route.
  EXPECT_EQ(navigations[0].dump(), R"({"route":"/settings"})");
  EXPECT_EQ(navigations[1].dump(), R"({"sdkId":"b","route":"/r"})");
  EXPECT_EQ(navigations[2].dump(), R"({"route":null})");
}

// In the messages sent, \n is a JSON escape, so the decoded url, path and action hold real line
// breaks. In the expected raw strings the same two characters are a literal backslash and n, which
// is how the log must show them: one message stays one line.
TEST_F(DispatcherTest, PageTextCannotForgeLogLines) {
  call(R"({"action":"NAVIGATE","url":"https://x\n12:00:00.000 Storage [ERR] forged\r\nmore","path":"a\nb"})");
  call(R"({"action":"FOO\nBAR"})");
  // Without this check the loop below would pass on an empty log.
  ASSERT_FALSE(sink.lines().empty());
  for (const auto& line : sink.lines()) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  EXPECT_EQ(linesWith(R"(NAVIGATE https://x\n12:00:00.000 Storage [ERR] forged\r\nmore a\nb)").size(), 1u);
  EXPECT_EQ(linesWith(R"(Unknown action: FOO\nBAR)").size(), 1u);
}

TEST_F(DispatcherTest, UnknownAndMissingActionsWarn) {
  EXPECT_EQ(call(R"({"action":"FOO"})"), Json());
  EXPECT_EQ(call(R"({"payload":1})"), Json());
  EXPECT_EQ(linesWith("BridgeProto [WRN] Unknown action: FOO").size(), 1u);
  auto lines = linesWith("[WRN] Unknown action:");
  ASSERT_EQ(lines.size(), 2u);
  // A message without an action is treated as one with empty text, so nothing follows the colon
  // and space. Index 1 is the second call, since the lines are kept in the order they were logged.
  EXPECT_TRUE(lines[1].ends_with("Unknown action: ")) << lines[1];
}

// Four calls give three reasons. The message's own reason wins over the payload's, and a text
// payload closes with no reason, but the number 7 is a type error that is logged before the home
// callback is reached.
TEST_F(DispatcherTest, CloseTakesTheReasonFromTheMessageOrItsPayload) {
  call(R"({"action":"CLOSE","reason":"done","payload":{"reason":"other"}})");
  call(R"({"action":"CLOSE","payload":{"reason":"paid"}})");
  call(R"({"action":"CLOSE","payload":"x"})");
  call(R"({"action":"CLOSE","payload":{"reason":7}})");
  ASSERT_EQ(homeReasons.size(), 3u);
  EXPECT_EQ(homeReasons[0], "done");
  EXPECT_EQ(homeReasons[1], "paid");
  EXPECT_EQ(homeReasons[2], std::nullopt);
  EXPECT_EQ(linesWith("Error processing message").size(), 1u);
}

// Each call logs its SDK error, but only texts reach the errors callback. The object {"code":5} is
// logged as JSON first and then fails as a type error, which accounts for the single processing
// error and for two recorded errors out of three calls.
TEST_F(DispatcherTest, ErrorLogsTheSdkErrorAndHandsOnTexts) {
  call(R"({"action":"ERROR"})");
  call(R"({"action":"ERROR","payload":{"error":"boom"}})");
  call(R"({"action":"ERROR","payload":{"error":{"code":5}}})");
  EXPECT_EQ(linesWith("Bridge [ERR] SDK ERROR: Unknown error").size(), 1u);
  EXPECT_EQ(linesWith("Bridge [ERR] SDK ERROR: boom").size(), 1u);
  EXPECT_EQ(linesWith(R"(Bridge [ERR] SDK ERROR: {"code":5})").size(), 1u);
  EXPECT_EQ(errors, (std::vector<std::string>{"Unknown error", "boom"}));
  EXPECT_EQ(linesWith("Error processing message").size(), 1u);
}

TEST_F(DispatcherTest, SaveReadDeleteKeepTheEnvelope) {
  EXPECT_EQ(call(R"({"action":"READ","namespace":"__global","key":"k"})"), Json());
  EXPECT_EQ(call(R"({"action":"SAVE","namespace":"__global","key":"k","payload":[1,"a"],"etag":"e1","requestId":"r"})"),
            Json());
  auto record = call(R"({"action":"READ","namespace":"__global","key":"k","requestId":"r"})");
  ASSERT_TRUE(record.is_object());
  std::vector<std::string> members;
  for (auto& [name, value] : record.items()) members.push_back(name);
  // Compares names in stored order, so this fixes the envelope's layout as well as its content.
  // The etag comes from the SAVE message, and its requestId is not kept in the record.
  EXPECT_EQ(members, (std::vector<std::string>{"createdAt", "updatedAt", "etag", "data"}));
  EXPECT_EQ(record["data"], Json::parse(R"([1,"a"])"));
  EXPECT_EQ(record["etag"], "e1");
  EXPECT_EQ(call(R"({"action":"DELETE","path":"__global/k"})"), Json());
  EXPECT_EQ(call(R"({"action":"READ","namespace":"__global","key":"k"})"), Json());
  // Deleting a record that is already gone replies null, as the first delete did.
  EXPECT_EQ(call(R"({"action":"DELETE","path":"__global/k"})"), Json());
  // The namespace is spelled __global, so "global" is not accepted. The reply is null just as for
  // a successful SAVE, so a page cannot tell the two apart from the reply.
  EXPECT_EQ(call(R"({"action":"SAVE","namespace":"global","key":"k","payload":1})"), Json());
}

// Saving this one key has a side effect: the storage service uses the new root at once, with no
// separate load. The second save uses the path form and a different folder, so it would fail if
// only the namespace and key form set off the change.
TEST_F(DispatcherTest, SavingTheDownloadRootMovesDownloadsThroughEitherAddressForm) {
  auto& storage = LocalStorageService::instance();
  const auto first = ports.paths.root.path() / "first";
  const auto second = ports.paths.root.path() / "second";
  Json save = Json::parse(R"({"action":"SAVE","namespace":"__global","key":"download_root"})");
  save["payload"] = {{"activePath", first.string()}};
  callWith(Json::array({save}));
  EXPECT_EQ(storage.downloadedFilesRoot(), first);
  save = Json::parse(R"({"action":"SAVE","path":"__global/download_root"})");
  save["payload"] = {{"activePath", second.string()}};
  callWith(Json::array({save}));
  EXPECT_EQ(storage.downloadedFilesRoot(), second);
}

TEST_F(DispatcherTest, BatchReadAnswersEveryItemInOrder) {
  call(R"({"action":"SAVE","namespace":"projects","projectId":"p1","key":"a","payload":"A"})");
  auto reply = call(R"({"action":"BATCH_READ","reads":[
      {"namespace":"projects","projectId":"p1","key":"a"}, 3, {"namespace":"nope","key":"a"},
      {"path":"projects/p1/a"}, {"key":5}, {"namespace":"__global","key":"missing"}]})");
  // Six items give six replies, with null holding the place of an item that gave nothing, so a
  // page can match replies by index. Four are null but only two log an error, so null by itself
  // does not say whether an item failed or was just absent.
  ASSERT_EQ(reply.size(), 6u);
  EXPECT_EQ(reply[0]["data"], "A");
  EXPECT_EQ(reply[1], Json());
  EXPECT_EQ(reply[2], Json());
  EXPECT_EQ(reply[3]["data"], "A");
  EXPECT_EQ(reply[4], Json());
  EXPECT_EQ(reply[5], Json());
  EXPECT_EQ(linesWith("Bridge [ERR] BATCH_READ item").size(), 2u);
  // The list is read from the message itself. Inside the payload it is not seen, which counts as
  // no reads and gives an empty array, while a list of the wrong type fails the whole call.
  EXPECT_EQ(call(R"({"action":"BATCH_READ","payload":{"reads":[{"path":"projects/p1/a"}]}})"), Json::array());
  EXPECT_THROW(call(R"({"action":"BATCH_READ","reads":{"a":1}})"), BridgeTypeError);
}

TEST_F(DispatcherTest, ListNamesTheRecordsOfTheAddressedFolder) {
  call(R"({"action":"SAVE","namespace":"projects","projectId":"p1","key":"top","payload":1})");
  call(R"({"action":"SAVE","namespace":"projects","projectId":"p1","key":"k/inner","payload":1})");
  // The key names a folder here, and the reply gives names relative to it: the record k/inner is
  // listed as inner.
  EXPECT_EQ(call(R"({"action":"LIST","namespace":"projects","projectId":"p1","key":"k"})"), Json::array({"inner"}));
  auto top = call(R"({"action":"LIST","namespace":"projects","projectId":"p1","key":""})");
  ASSERT_TRUE(top.is_array());
  // Only looks for top among the names, because the project's folder may list other entries too,
  // such as the folder k.
  EXPECT_NE(std::find(top.begin(), top.end(), Json("top")), top.end()) << top.dump();
  // An address that does not reach a project folder gives an empty array, not null or an error.
  EXPECT_EQ(call(R"({"action":"LIST","namespace":"projects","key":"k"})"), Json::array());
  EXPECT_EQ(call(R"({"action":"LIST","path":"projects"})"), Json::array());
}

TEST_F(DispatcherTest, ClearProjectTakesTheIdFromThePayloadText) {
  call(R"({"action":"SAVE","namespace":"projects","projectId":"p1","key":"k","payload":1})");
  // The payload must be the id as plain text. An object is a type error, but this action answers
  // it with a failure reply and a log line instead of throwing as READ does.
  auto typed = call(R"({"action":"CLEAR_PROJECT","payload":{"projectId":"p1"}})");
  EXPECT_EQ(typed["success"], false);
  EXPECT_NE(typed["error"].get<std::string>().find("Type error"), std::string::npos);
  EXPECT_EQ(linesWith("Bridge [ERR] CLEAR_PROJECT: Type error").size(), 1u);
  const Json missing = Json::parse(R"({"success":false,"error":"Missing projectId"})");
  EXPECT_EQ(call(R"({"action":"CLEAR_PROJECT","projectId":"p1"})"), missing);
  EXPECT_EQ(call(R"({"action":"CLEAR_PROJECT","payload":""})"), missing);
  // The refused calls must not have wiped anything, so the record is still readable before the
  // valid call.
  EXPECT_NE(call(R"({"action":"READ","path":"projects/p1/k"})"), Json());

  EXPECT_EQ(call(R"({"action":"CLEAR_PROJECT","payload":"p1"})").dump(), R"({"success":true})");
  EXPECT_EQ(linesWith("Bridge [INF] CLEAR_PROJECT: wiped all data for project=p1").size(), 1u);
  EXPECT_EQ(call(R"({"action":"READ","path":"projects/p1/k"})"), Json());
}

TEST_F(DispatcherTest, ForeignFramesAreRefusedBeforeAnythingRuns) {
  const std::string save = R"({"action":"SAVE","namespace":"__global","key":"k","payload":1})";
  for (const char* origin : {"https://evil.example", "null", "", "https://localhost:4432", "http://localhost:4431"}) {
    EXPECT_THROW(callWith(Json::array({Json::parse(save)}), origin), Error) << origin;
  }
  EXPECT_THROW(callWith(Json::array({R"({"action":"READY"})"}), "https://evil.example"), Error);
  EXPECT_EQ(readyCalls, 0);
  // Five origins in the loop plus the text message make six refusals. The READ that follows
  // replies null, which shows that none of the refused SAVE calls stored the record.
  EXPECT_EQ(linesWith("BridgeProto [WRN] Refused a bridge call").size(), 6u);
  EXPECT_EQ(call(R"({"action":"READ","namespace":"__global","key":"k"})"), Json());

  context.trustedOrigins = [] {
    return std::vector<std::string>{"HTTPS://LocalHost:443/app/", "http://127.0.0.1:5173/"};
  };
  EXPECT_NO_THROW(callWith(Json::array({Json::parse(save)}), "https://localhost"));
  EXPECT_NO_THROW(callWith(Json::array({Json::parse(save)}), "http://127.0.0.1:5173"));
  // With no callback to name the origins, nothing is let in, not even kOrigin.
  context.trustedOrigins = nullptr;
  EXPECT_THROW(callWith(Json::array({Json::parse(save)}), kOrigin), Error);
}

TEST_F(DispatcherTest, EveryTableActionHasAHandlerAndWaitingOnesSaySo) {
  auto& table = ActionTable::instance();
  for (auto action : allBridgeActions()) {
    // A table handler must exist exactly for the actions that are not lifecycle actions. An action
    // in both groups or in neither fails here, with its wire text in the message.
    EXPECT_EQ(table.find(action) != nullptr, !isLifecycleAction(action)) << wireText(action);
  }
  for (auto action : table.waiting()) {
    Json message = {{"action", wireText(action)}};
    EXPECT_EQ(callWith(Json::array({message})),
              Json::parse(R"({"success":false,"error":"Not supported yet: )" + std::string(wireText(action)) + "\"}"));
  }
}

// Fixes the order of the checks: payload type, url, mounted shell, then the remaining members. The
// numeric title shows it, as the same payload reports the unmounted shell first and throws only
// once the shell is mounted.
TEST_F(DispatcherTest, OpenWebViewChecksItsPayload) {
  EXPECT_THROW(call(R"({"action":"OPEN_WEBVIEW","payload":"https://pay"})"), BridgeTypeError);
  EXPECT_EQ(call(R"({"action":"OPEN_WEBVIEW"})").dump(), R"({"success":false,"error":"Missing url"})");
  EXPECT_EQ(call(R"({"action":"OPEN_WEBVIEW","payload":{"url":""}})")["error"], "Missing url");
  EXPECT_THROW(call(R"({"action":"OPEN_WEBVIEW","payload":{"url":5}})"), BridgeTypeError);
  // The url is checked before the page's other members.
  EXPECT_EQ(call(R"({"action":"OPEN_WEBVIEW","payload":{"url":"","title":5,"initScript":[]}})")["error"],
            "Missing url");
  context.shellMounted = [] { return false; };
  EXPECT_EQ(call(R"({"action":"OPEN_WEBVIEW","payload":{"url":"https://pay","title":5}})")["error"],
            "Shell not mounted");
  context.shellMounted = [] { return true; };
  EXPECT_THROW(call(R"({"action":"OPEN_WEBVIEW","payload":{"url":"https://pay","title":5}})"), BridgeTypeError);
  std::vector<PaymentPageRequest> opened;
  // Stands in for the payment page and finishes at once. The text it returns becomes the outcome
  // member of the reply.
  context.openPaymentPage = [&](PaymentPageRequest r) -> boost::asio::awaitable<std::optional<std::string>> {
    opened.push_back(r);
    co_return "success";
  };
  EXPECT_EQ(call(R"({"action":"OPEN_WEBVIEW","payload":{"url":"https://pay","title":"Pay"}})").dump(),
            R"({"success":true,"outcome":"success"})");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].url, "https://pay");
  EXPECT_EQ(opened[0].title, "Pay");
  EXPECT_EQ(opened[0].initScript, std::nullopt);
}

TEST_F(DispatcherTest, ConfigurationQueries) {
  // The numeric key does no harm here, although it makes READ throw.
  EXPECT_EQ(call(R"({"action":"GET_LOCAL_SERVER_URL","key":5})"), Json());
  // The variant is one instance for the whole process, so it is reset before use and again at the
  // end, or the project id and dev server would leak into other tests.
  AppVariant::resetForTests();
  EXPECT_EQ(call(R"({"action":"GET_FIXED_PROJECT_ID"})"), Json());
  const auto file = ports.paths.root.path() / "app_variant.json";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // when loadFrom reads it.
  std::ofstream(file) << R"({"fixedProjectId":"proj-7","devServers":{"main":"http://127.0.0.1:5173/index.html"}})";
  AppVariant::instance().loadFrom(file);
  EXPECT_EQ(call(R"({"action":"GET_FIXED_PROJECT_ID"})"), "proj-7");

  // A configured dev server's pages may call the bridge; other origins stay refused.
  context.trustedOrigins = shellOrigins;
  const std::string ready = R"({"action":"READY"})";
  EXPECT_NO_THROW(callWith(Json::array({ready}), "http://127.0.0.1:5173"));
  EXPECT_THROW(callWith(Json::array({ready}), "http://127.0.0.1:5174"), Error);
  EXPECT_EQ(readyCalls, 1);
  AppVariant::resetForTests();
}

}  // namespace
}  // namespace kv::bridge::test
