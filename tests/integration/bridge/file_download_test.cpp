/*
 * Drives the bridge's download actions against a local HTTPS server and compares the replies with
 * the files on disk, the log lines and the events sent to the page. Most calls go through act,
 * which gives back the finished reply. Where two downloads must overlap, the first is spawned on
 * the runtime loop by hand and its reply lands in a local variable, so the test has to keep the
 * loop running until that reply arrives. The file server port and the HTTP client are shared state
 * that tests change and the teardown of the fixtures resets.
 */
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "HttpFixture.h"
#include "bridge/Dispatcher.h"
#include "core/Runtime.h"
#include "core/http/HttpRules.h"
#include "sdk/FileServer.h"
#include "storage/AtomicFile.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"

namespace kv::bridge::test {
namespace {

namespace fs = std::filesystem;
using kv::test::TestRequest;
using kv::test::TestResponse;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  return out;
}

class FileDownloadTest : public HttpFixture {
 protected:
  void TearDown() override {
    // The file server is a singleton, so a port set by one test would otherwise still be there for
    // the next.
    sdk::FileServer::instance().port().set(std::nullopt);
    HttpFixture::TearDown();
  }
  // The events delivered to the page so far, taken from the delivery scripts.
  std::vector<Json> events() const {
    // Every script must hold the opening text: the JSON argument is what lies between it and the
    // first ");" that ends a line.
    std::vector<Json> out;
    const std::string open = "window.SdkReceiveMessage(";
    for (const auto& script : controller->scripts) {
      const auto start = script.find(open) + open.size();
      out.push_back(Json::parse(script.substr(start, script.find(");\n", start) - start)));
    }
    return out;
  }
  // "/stalls" sends part of a body and then nothing; the page's client gives up after 300 ms.
  void serveAStallingBody() {
    // The new client replaces the one made in SetUp, so the test CA has to be given again or the
    // TLS handshake would fail before any body is sent. The body is 1,048,576 bytes long and
    // stalls after 200,000, which leaves a transfer that has really begun.
    HttpClientOptions options;
    options.extraCaFile = ca.caCertFile();
    options.receiveTimeout = std::chrono::milliseconds(300);
    context.httpClient = std::make_shared<HttpClient>(options);
    TestResponse stalled{200, {}, std::string(1 << 20, 'z')};
    stalled.stallAfter = 200'000;
    server.respond("/stalls", stalled);
  }
  fs::path downloads() const { return LocalStorageService::instance().downloadedFilesRoot(); }
};

TEST_F(FileDownloadTest, DownloadFileStoresTheBodyFollowsRedirectsAndReportsHttpErrors) {
  // The port turns up in the localUrl of the reply; no file server has to listen on it for this
  // test.
  sdk::FileServer::instance().port().set(4431);
  server.respond("/a.pdf", TestResponse{200, {}, "pdf bytes"});
  server.redirect("/moved", "/a.pdf");
  server.respond("/empty", TestResponse{200, {}, ""});

  auto reply = act("DOWNLOAD_FILE", {{"url", server.url("/moved")}, {"path", "p1/a.pdf"}});
  EXPECT_EQ(reply, (Json{{"success", true},
                         {"localUrl", "https://localhost:4431/downloaded-files/p1/a.pdf"},
                         {"path", "p1/a.pdf"}}));
  EXPECT_EQ(readWholeFile(downloads() / "p1" / "a.pdf"), "pdf bytes");

  auto missing = act("DOWNLOAD_FILE", {{"url", server.url("/nothing")}, {"path", "p1/b.pdf"}});
  // An HTTP error status counts as a failed download here, and the status has to appear in the
  // error text.
  EXPECT_EQ(missing["success"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("404"), std::string::npos) << missing.dump();
  EXPECT_EQ(linesWith("Bridge [ERR] DOWNLOAD_FILE").size(), 1u);
  // A 200 answer with no body is a failure too, with an error text of its own.
  EXPECT_EQ(act("DOWNLOAD_FILE", {{"url", server.url("/empty")}, {"path", "p1/c.pdf"}})["error"], "Empty response");
}

TEST_F(FileDownloadTest, SaveFileToDownloadsFetchesTheUrl) {
  server.respond("/doc", TestResponse{200, {}, "from the web"});
  server.respond("/empty", TestResponse{200, {}, ""});
  const fs::path target = dir.path() / "saved.pdf";
  // The file goes where the save dialog answers, not to a path built from the filename in the
  // payload.
  ports.saveDialog.answer = target;
  // "!" is not valid Base64, so success with the server's text shows that the url is used when
  // both sources are given.
  auto reply = act("SAVE_FILE_TO_DOWNLOADS", {{"filename", "doc.pdf"}, {"url", server.url("/doc")}, {"base64", "!"}});
  EXPECT_EQ(reply, (Json{{"success", true}, {"path", target.string()}}));
  EXPECT_EQ(readWholeFile(target), "from the web");
  EXPECT_EQ(act("SAVE_FILE_TO_DOWNLOADS", {{"filename", "d.pdf"}, {"url", server.url("/empty")}})["error"],
            "Empty response from URL");
}

TEST_F(FileDownloadTest, DownloadToPathStreamsToTheFileWithOneFinalEvent) {
  const std::string body(1000, 'k');
  // The body is sent only when x-token arrives, so a size of 1000 also proves that the headers of
  // the payload reach the server.
  server.on("/file", [&](const TestRequest& r) {
    return TestResponse{200, {{"X-Seen", r.header("x-token").value_or("-")}}, r.header("x-token") ? body : ""};
  });
  const fs::path dest = dir.path() / "deep" / "er" / "file.bin";
  fs::create_directories(dest.parent_path());
  // The destination already exists, so the download has to replace its content rather than refuse
  // or append.
  std::ofstream(dest) << "an earlier file";

  auto quiet = act("DOWNLOAD_TO_PATH",
                   {{"url", server.url("/file")}, {"destPath", dest.string()}, {"headers", {{"x-token", "t"}}}});
  EXPECT_EQ(quiet, (Json{{"success", true}, {"filePath", dest.string()}, {"size", 1000}}));
  EXPECT_EQ(readWholeFile(dest), body);
  EXPECT_TRUE(controller->scripts.empty()) << "no progressAction, no events";

  auto reply = act("DOWNLOAD_TO_PATH", {{"url", server.url("/file")},
                                        {"destPath", dest.string()},
                                        {"progressAction", "DL_PROGRESS"},
                                        {"progressMeta", {{"id", 7}}},
                                        {"headers", {{"x-token", "t"}}}});
  EXPECT_EQ(reply["size"], 1000);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the dumped text pins the member order and the number types as well: 1000 of 1000
  // bytes gives 1.0, not 1, and the members of progressMeta come last.
  EXPECT_EQ(sent[0].dump(), R"({"action":"DL_PROGRESS","received":1000,"total":1000,"progress":1.0,"id":7})");

  // events() reads all scripts collected so far, so the event of the previous download has to go
  // first.
  controller->scripts.clear();
  act("DOWNLOAD_TO_PATH", {{"url", server.url("/file")},
                           {"destPath", dest.string()},
                           {"progressAction", "DL_PROGRESS"},
                           {"progressMeta", {{"total", 0}}},
                           {"headers", {{"x-token", "t"}}}});
  ASSERT_EQ(events().size(), 1u);
  // A progressMeta member named like one of the event's own wins: 0 stands in place of the real
  // total of 1000.
  EXPECT_EQ(events()[0]["total"], 0);
  // The destination is alone in its folder, so none of the three downloads left a temporary file
  // beside it.
  EXPECT_EQ(namesIn(dest.parent_path()), std::vector<std::string>{"file.bin"});
}

TEST_F(FileDownloadTest, DownloadToPathLeavesNothingBehindAfterAFailure) {
  const fs::path dest = dir.path() / "out" / "file.bin";
  fs::create_directories(dest.parent_path());
  // Writes the earlier file anew for each call, because a failed download also removes what was at
  // the destination. The folder must end up empty, with neither the old file nor a partial one,
  // and the error text goes back to the caller for closer checks.
  auto failsWith = [&](const std::string& url) {
    std::ofstream(dest) << "an earlier file";
    auto reply = act("DOWNLOAD_TO_PATH", {{"url", url}, {"destPath", dest.string()}});
    EXPECT_EQ(reply["success"], false) << url;
    EXPECT_FALSE(fs::exists(dest)) << url;
    EXPECT_TRUE(namesIn(dest.parent_path()).empty()) << url;
    return reply["error"].get<std::string>();
  };
  EXPECT_NE(failsWith(server.url("/absent")).find("404"), std::string::npos);

  // A body that stops midway: the client of this test gives up after a short silence.
  serveAStallingBody();
  EXPECT_NE(failsWith(server.url("/stalls")).find("timed out"), std::string::npos);

  // These calls are refused for their payload: no url, an empty destPath, which counts as missing,
  // a progressMeta that is no object, and a payload that is a text.
  EXPECT_EQ(act("DOWNLOAD_TO_PATH", {{"destPath", dest.string()}})["error"], "Missing \"url\" in payload");
  EXPECT_EQ(act("DOWNLOAD_TO_PATH", {{"url", "x"}, {"destPath", ""}})["error"], "Missing \"destPath\" in payload");
  EXPECT_EQ(act("DOWNLOAD_TO_PATH", {{"url", "x"}, {"destPath", "y"}, {"progressMeta", 3}})["success"], false);
  EXPECT_EQ(act("DOWNLOAD_TO_PATH", "text")["success"], false);
}

TEST_F(FileDownloadTest, DownloadToPathRemovesThePartFilesAKilledDownloadLeft) {
  server.respond("/file", TestResponse{200, {}, "fresh"});
  const fs::path dest = dir.path() / "out" / "file.bin";
  const fs::path folder = dest.parent_path();
  // A folder whose name fits the part file pattern, with six letters or digits after ".part-"; it
  // must survive because it is not a regular file.
  fs::create_directories(folder / "file.bin.part-dir123");
  // These two are the real leftovers: the destination's name followed by ".part-" and six letters
  // or digits.
  for (const char* name : {"file.bin.part-a1B2c3", "file.bin.part-ZZZZZZ"}) std::ofstream(folder / name) << "half";
  // Not part files of this destination: another one's, other lengths, other characters.
  const std::vector<std::string> kept{"file.bin.part-abc",    "file.bin.part-a1B2c3d", "other.bin.part-a1B2c3",
                                      "file.bin.part-a.b_c-", "xfile.bin.part-a1B2c3", "file.bin.part-dir123"};
  // The folder made above is in the list as well, so only the names that do not exist yet are
  // written as files.
  for (const auto& name : kept) {
    if (!fs::exists(folder / name)) std::ofstream(folder / name) << "keep";
  }
  // The link's own name fits the pattern, but it points to a file that must be kept; both the link
  // and its target have to remain.
  fs::create_symlink(folder / "other.bin.part-a1B2c3", folder / "file.bin.part-link01");

  EXPECT_EQ(act("DOWNLOAD_TO_PATH", {{"url", server.url("/file")}, {"destPath", dest.string()}})["success"], true);
  auto expected = kept;
  expected.push_back("file.bin");
  expected.push_back("file.bin.part-link01");
  auto names = namesIn(folder);
  // Directory iteration has no fixed order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(linesWith("Bridge [INF] Removed a leftover part file of an earlier download: " + folder.string() +
                      "/file.bin.part-")
                .size(),
            2u);

  // The part file of a download to the same destination that is still running is not a leftover.
  serveAStallingBody();
  platform::CallerFrame caller;
  caller.origin = kOrigin;
  // Stays null until the spawned download finishes, which is how the polling below tells a running
  // download from a finished one. The completion handler writes to it by reference, so the test
  // must not return before then.
  Json firstReply;
  auto first = Json::array({Json{{"action", "DOWNLOAD_TO_PATH"},
                                 {"payload", {{"url", server.url("/stalls")}, {"destPath", dest.string()}}}}});
  boost::asio::co_spawn(Runtime::instance().loop(), dispatch(context, caller, first),
                        [&](std::exception_ptr, Json reply) { firstReply = std::move(reply); });
  // The folder and the link also satisfy isPartFileName and stay for the whole test, so they are
  // left out; any other match belongs to the running download.
  auto livePart = [&] {
    for (const auto& name : namesIn(folder)) {
      if (isPartFileName(name, dest) && name != "file.bin.part-dir123" && name != "file.bin.part-link01") return true;
    }
    return false;
  };
  // The transfer runs beside the loop: poll it for up to 5 s of real time.
  auto pollUntil = [](const std::function<bool()>& done) {
    // Stops as soon as the condition holds. It is asked once more at the end, so a change made in
    // the last round still counts.
    for (int i = 0; i < 500 && !done(); ++i) {
      kv::test::drainLoop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  // The second download may start only once the first has its part file on disk; otherwise the
  // check after it would prove nothing.
  ASSERT_TRUE(pollUntil(livePart)) << firstReply.dump();
  EXPECT_EQ(act("DOWNLOAD_TO_PATH", {{"url", server.url("/file")}, {"destPath", dest.string()}})["success"], true);
  EXPECT_TRUE(livePart()) << "the running download's part file was removed";
  // The first download ends by itself when the stalled body runs into the 300 ms receive timeout.
  ASSERT_TRUE(pollUntil([&] { return !firstReply.is_null(); }));
  EXPECT_EQ(firstReply["success"], false);
  EXPECT_TRUE(pollUntil([&] { return !livePart(); })) << "the failed download left its part file";
}

TEST_F(FileDownloadTest, SeveralDownloadsRunSideBySide) {
  // The slow answer is still pending while the quick one completes.
  server.respond("/slow", TestResponse{200, {}, "slow", std::chrono::milliseconds(400)});
  server.respond("/quick", TestResponse{200, {}, "quick"});
  platform::CallerFrame caller;
  caller.origin = kOrigin;
  // Null means still pending; the spawned handler fills it by reference, so the loop at the end
  // has to run before this goes out of scope.
  Json slowReply;
  auto slow =
      Json::array({Json{{"action", "DOWNLOAD_TO_PATH"},
                        {"payload", {{"url", server.url("/slow")}, {"destPath", (dir.path() / "s").string()}}}}});
  boost::asio::co_spawn(Runtime::instance().loop(), dispatch(context, caller, slow),
                        [&](std::exception_ptr, Json reply) { slowReply = std::move(reply); });
  auto quick = act("DOWNLOAD_TO_PATH", {{"url", server.url("/quick")}, {"destPath", (dir.path() / "q").string()}});
  EXPECT_EQ(quick["success"], true);
  // The quick download finished while the slow one, delayed by 400 ms, had no reply, so the two
  // were not queued one after the other.
  EXPECT_TRUE(slowReply.is_null());
  auto& loop = Runtime::instance().loop();
  // run_one waits for the next handler and returns 0 when the loop is stopped or has no work left,
  // so a lost reply ends the wait instead of hanging it.
  while (slowReply.is_null() && loop.run_one() > 0) {
  }
  // The four bytes of "slow".
  EXPECT_EQ(slowReply["size"], 4);
}

}  // namespace
}  // namespace kv::bridge::test
