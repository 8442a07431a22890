/*
 * Runs the kvctl binary as a child process and checks its exit code and printed report, in the
 * first test also against the requests that reached a local HTTPS server. Settings go in through a
 * settings.json written to a temporary directory, which names the endpoints, the data and asset
 * directories and, where a server is used, its CA file. The two runs of the first test share one
 * data directory, so the ETag taken by the first can turn up in the request of the second.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

namespace {

struct Run {
  int exitCode;
  std::string output;
};

// The command line goes through the shell, so arguments split at blanks, and stderr joins stdout
// in one text to search.
Run kvctl(const std::string& arguments) {
  const std::string command = std::string(KVCTL_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  // The pipe is drained before pclose, which waits for the child: a child blocked on a full pipe
  // would never exit.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  return {WEXITSTATUS(status), out};
}

TEST(KvctlConfigCheck, ShowsTheAttemptsAndRevalidatesOnTheSecondRun) {
  kv::test::TempDir dir;
  kv::test::TestCa ca(dir.path() / "ca");
  kv::test::HttpsTestServer server(ca);
  const std::string path = "/pub-json-data/__korvalis-global-docs/global-app-config-doc";
  // The answer depends on the validator sent, not on a request count. The second SDK has no id, so
  // the expected "quiz maps" takes its name from the last part of local_path.
  server.on(path, [](const kv::test::TestRequest& r) {
    if (r.header("If-None-Match") == "\"v1\"") return kv::test::TestResponse{304, {}, ""};
    return kv::test::TestResponse{
        200, {{"ETag", "\"v1\""}}, R"({"id":"doc-1","all_flutter_sdks":[{"id":"quiz"},{"local_path":"x/maps"}]})"};
  });
  std::filesystem::create_directories(dir.path() / "assets");
  std::ofstream(dir.path() / "assets" / "app_variant.json") << R"({"fixedProjectId": "p 1"})";
  // The dead endpoint comes first, so attempt 1 has to fail before attempt 2 reaches the server.
  const nlohmann::json settings = {
      {"configEndpoints", {"https://127.0.0.1:1", server.url("")}},
      {"extraCaFile", ca.caCertFile().string()},
      {"dataDir", (dir.path() / "data").string()},
      {"assetsDir", (dir.path() / "assets").string()},
  };
  // The temporary stream closes at the end of this statement, so the file is complete before kvctl
  // opens it.
  std::ofstream(dir.path() / "settings.json") << settings.dump();

  const auto first = kvctl("config check --settings " + (dir.path() / "settings.json").string());
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("attempt 1: GET https://127.0.0.1:1" + path + "?bundleId="), std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("-> failed [other]: Request to https://127.0.0.1:1" + path + " failed: "),
            std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("&projectId=p+1&platform=linux&osVersion="), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("attempt 2: GET " + server.url(path)), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("-> status 200, document taken with ETag \"v1\""), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("state: running\n"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("document id: doc-1\n"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("sdks (2): quiz maps\n"), std::string::npos) << first.output;

  const auto second = kvctl("--settings " + (dir.path() / "settings.json").string() + " config check");
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find("-> status 304, not modified"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("state: running\n"), std::string::npos) << second.output;
  // One request per run: the failed attempts went to the other endpoint and are not counted here.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("If-None-Match"));
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"v1\"");
}

TEST(KvctlConfigCheck, NoDocumentIsExitCodeOne) {
  kv::test::TempDir dir;
  const nlohmann::json settings = {{"configEndpoints", {"https://127.0.0.1:1"}},
                                   {"dataDir", (dir.path() / "data").string()},
                                   {"assetsDir", (dir.path() / "assets").string()}};
  std::ofstream(dir.path() / "settings.json") << settings.dump();
  const auto run = kvctl("--settings " + (dir.path() / "settings.json").string() + " config check --log");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("state: error\nerror: No config available. Check your internet connection.\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("App [ERR] GlobalStateService: Failed from https://127.0.0.1:1"), std::string::npos)
      << run.output;
  // Wrong usage gives 2, which scripts can tell from the 1 for a missing document.
  EXPECT_EQ(kvctl("config frobnicate").exitCode, 2);
}

}  // namespace
