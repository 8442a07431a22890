#include <gtest/gtest.h>

#include <fstream>

#include "config/AppVariant.h"
#include "logging/LogSink.h"
#include "support/CoreLoop.h"
#include "support/FreshServices.h"
#include "support/TempDir.h"

namespace {

class AppVariantTest : public ::testing::Test {
 protected:
  kv::AppVariant& load(const std::string& text) {
    const auto file = dir.path() / "app_variant.json";
    std::ofstream(file) << text;
    kv::AppVariant::instance().loadFrom(file);
    return kv::AppVariant::instance();
  }
  std::string lastLine() { return sink.lines().empty() ? "" : sink.lines().back(); }

  kv::test::TempDir dir;
  kv::test::FreshServices<kv::AppVariant> services;
  kv::MemoryLogSink& sink = services.log;
};

TEST_F(AppVariantTest, DevServersMakeDevMode) {
  auto& v = load(R"({"fixedProjectId": "p1", "devServers": {"quiz": "http://127.0.0.1:5173", "maps": "http://m"}})");
  EXPECT_TRUE(v.isDevMode());
  EXPECT_EQ(v.fixedProjectId(), "p1");
  EXPECT_EQ(v.devServers(),
            (kv::AppVariant::DevServers{{"quiz", "http://127.0.0.1:5173"}, {"maps", "http://m"}}));  // file order
  EXPECT_EQ(v.devServerFor("maps"), "http://m");
  EXPECT_FALSE(v.devServerFor("other"));
  EXPECT_NE(lastLine().find("AppVariant [INF] DEV MODE — 2 servers"), std::string::npos) << lastLine();

  kv::AppVariant::resetForTests();
  EXPECT_NE(load(R"({"devServers": {"quiz": "http://q"}})").isDevMode(), false);
  EXPECT_NE(lastLine().find("DEV MODE — 1 servers"), std::string::npos) << lastLine();
}

TEST_F(AppVariantTest, BadOrMissingFilesGiveProductionWithoutProjectId) {
  const char* cases[] = {
      R"({"fixedProjectId": 42})",
      R"({"fixedProjectId": "p1", "devServers": {"quiz": 5}})",
      R"({"fixedProjectId": "p1",)",
      R"(["p1"])",
      R"({})",
      R"({"devServers": "not an object"})",
  };
  for (const char* text : cases) {
    kv::AppVariant::resetForTests();
    auto& v = load(text);
    EXPECT_FALSE(v.fixedProjectId()) << text;
    EXPECT_FALSE(v.isDevMode()) << text;
    EXPECT_NE(lastLine().find("AppVariant [INF] Production mode"), std::string::npos) << lastLine();
  }
  kv::AppVariant::resetForTests();
  kv::AppVariant::instance().loadFrom(dir.path() / "missing.json");
  EXPECT_FALSE(kv::AppVariant::instance().isDevMode());
  EXPECT_EQ(sink.lines().size(), std::size(cases) + 1);  // one mode line each, nothing else
}

TEST_F(AppVariantTest, FixedProjectIdWithoutDevServers) {
  auto& v = load(R"({"fixedProjectId": "p1"})");
  EXPECT_EQ(v.fixedProjectId(), "p1");
  EXPECT_FALSE(v.isDevMode());
}

}  // namespace
