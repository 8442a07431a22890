/*
 * Checks the JSON of a single progress event and how a stream of reports is thinned to one event
 * per 100 ms. The second test moves a virtual clock by hand, so the counts do not depend on real
 * time.
 */
#include <gtest/gtest.h>

#include "bridge/DownloadProgress.h"
#include "support/CoreLoop.h"

namespace kv::bridge::test {
namespace {

using std::chrono::milliseconds;

// Meta members are merged over the finished event: a known name keeps its place and takes the new
// value. Progress comes from the real total, so 1000 of 1000 stays 1.0 though meta sets total to
// 0. An unknown or zero total gives 0.0.
TEST(DownloadProgressTest, EventsCarryTheMembersInOrderWithTheMetaLast) {
  EXPECT_EQ(DownloadProgress::event("dl", 250, 1000, Json::object()).dump(),
            R"({"action":"dl","received":250,"total":1000,"progress":0.25})");
  EXPECT_EQ(DownloadProgress::event("dl", 250, std::nullopt, Json{{"id", 7}}).dump(),
            R"({"action":"dl","received":250,"total":-1,"progress":0.0,"id":7})");
  EXPECT_EQ(DownloadProgress::event("dl", 10, 0, Json{{"total", 0}, {"x", "y"}, {"action", "other"}}).dump(),
            R"({"action":"other","received":10,"total":0,"progress":0.0,"x":"y"})");
  EXPECT_EQ(DownloadProgress::event("dl", 1000, 1000, Json{{"total", 0}}).dump(),
            R"({"action":"dl","received":1000,"total":0,"progress":1.0})");
}

TEST(DownloadProgressTest, AtMostOneEventPerIntervalAndTheFinalOneAlways) {
  kv::test::VirtualTime time;
  std::vector<Json> sent;
  DownloadProgress progress("dl", Json::object(), [&](Json e) { sent.push_back(std::move(e)); });
  // A slow body: one chunk every 10 ms for a second, then the last byte.
  for (int i = 1; i <= 100; ++i) {
    time.advance(milliseconds(10));
    progress.report(static_cast<std::uint64_t>(i) * 10, 1001);
  }
  progress.report(1001, 1001);
  // Ten events at 100, 200 and so on up to 1000 ms, plus the final one, which is sent although no
  // time has passed since the tenth.
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent.front()["received"], 100) << "the first event comes 100 ms after the start";
  EXPECT_EQ(sent.back()["received"], 1001);
  EXPECT_EQ(sent.back()["progress"], 1.0);

  sent.clear();
  DownloadProgress unknown("dl", Json::object(), [&](Json e) { sent.push_back(std::move(e)); });
  unknown.report(5, std::nullopt);
  time.advance(milliseconds(99));
  unknown.report(6, std::nullopt);
  EXPECT_TRUE(sent.empty()) << "without a known total nothing counts as final";
  time.advance(milliseconds(1));
  unknown.report(7, std::nullopt);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace kv::bridge::test
