/*
 * Checks which address kv::pageAddress builds for an SDK page. A configured dev server comes
 * first, then the local file server if its port is known, then the entry's CDN address, and
 * otherwise there is no address. Most checks pass the port and variant explicitly; the short form
 * takes the port from the process-wide source.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/FileServerPort.h"
#include "config/PageAddress.h"
#include "logging/LogSink.h"
#include "support/FreshServices.h"
#include "support/TempDir.h"

namespace {

using kv::SdkEntry;

class PageAddressTest : public ::testing::Test {
 protected:
  // The port source outlives a test, so it is cleared here to keep one test's port out of the
  // next.
  void TearDown() override { kv::setFileServerPortSource(nullptr); }
  kv::test::FreshServices<kv::AppVariant> services;
  kv::MemoryLogSink& sink = services.log;
  SdkEntry quiz{"quiz", "index.html", "static-sdk-assets/quiz", "/quiz.zip", "https://cdn.example/quiz"};
};

TEST_F(PageAddressTest, OnTheFileServer) {
  using O = std::optional<std::string>;
  struct Case {
    O route, query;
    std::string address;
  };
  const Case cases[] = {
      {{}, {}, "https://localhost:8443/sdk/quiz/index.html"},
      {"/results/", {}, "https://localhost:8443/sdk/quiz//results.html"},
      {"/results", {}, "https://localhost:8443/sdk/quiz//results.html"},
      {"results", {}, "https://localhost:8443/sdk/quiz/index.html"},
      {{}, "a=1", "https://localhost:8443/sdk/quiz/index.html?a=1"},
      {"/", {}, "https://localhost:8443/sdk/quiz/.html"},
      {"", "", "https://localhost:8443/sdk/quiz/index.html"},
      {"/r", "a=1&b=2", "https://localhost:8443/sdk/quiz//r.html?a=1&b=2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::pageAddress(quiz, c.route, c.query, 8443, kv::AppVariant::instance()), c.address)
        << c.route.value_or("-") << " " << c.query.value_or("-");
  }
  SdkEntry withQuery = quiz;
  // A main file with its own query gets further parameters joined by & instead of a second
  // question mark.
  withQuery.mainFile = "index.html?lang=de";
  EXPECT_EQ(kv::pageAddress(withQuery, {}, "a=1", 8443, kv::AppVariant::instance()),
            "https://localhost:8443/sdk/quiz/index.html?lang=de&a=1");
}

// The CDN address takes the query but not the route.
TEST_F(PageAddressTest, WithoutPortTheCdnAddressOrNothing) {
  const auto& v = kv::AppVariant::instance();
  EXPECT_EQ(kv::pageAddress(quiz, "/results", {}, std::nullopt, v), "https://cdn.example/quiz");
  EXPECT_EQ(kv::pageAddress(quiz, {}, "a=1", std::nullopt, v), "https://cdn.example/quiz?a=1");
  SdkEntry bare = quiz;
  bare.remoteCdnUrl.clear();
  EXPECT_FALSE(kv::pageAddress(bare, {}, "a=1", std::nullopt, v));

  // The process's form reads the port source the start-up sequence connects.
  EXPECT_EQ(kv::pageAddress(quiz), "https://cdn.example/quiz");
  // The source is asked on each call, so the same call now gives a local address.
  kv::setFileServerPortSource([] { return std::optional<int>(9001); });
  EXPECT_EQ(kv::pageAddress(quiz), "https://localhost:9001/sdk/quiz/index.html");
}

TEST_F(PageAddressTest, DevServerTakesTheRouteUnchanged) {
  kv::test::TempDir dir;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // loadFrom reads it.
  std::ofstream(dir.path() / "v.json") << R"({"devServers": {"quiz": "http://127.0.0.1:5173/app"}})";
  kv::AppVariant::instance().loadFrom(dir.path() / "v.json");
  const auto& v = kv::AppVariant::instance();
  EXPECT_EQ(kv::pageAddress(quiz, "/results", "a=1", 8443, v), "http://127.0.0.1:5173/app/results?a=1");
  // The route is appended with no separator: app and results/ give appresults/.
  EXPECT_EQ(kv::pageAddress(quiz, "results/", {}, std::nullopt, v), "http://127.0.0.1:5173/appresults/");
  EXPECT_EQ(kv::pageAddress(quiz, {}, {}, 8443, v), "http://127.0.0.1:5173/app");
}

}  // namespace
