/*
 * Logs through Logger and captureError into a memory sink and compares whole lines. A line is the
 * local time with milliseconds, the tag, a three-character level in brackets and the message. Most
 * tests set a virtual clock first, which makes the time part predictable. Messages keep their line
 * breaks, whereas error texts have theirs escaped so that one error cannot look like several log
 * lines.
 */
#include "logging/Logger.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <stdexcept>

#include "logging/ErrorHook.h"
#include "logging/LogSink.h"
#include "support/CoreLoop.h"

namespace {

// The date is fixed at 1 March 2025. tm has no field for milliseconds, so they are added after the
// conversion: (9, 5, 3, 7) prints as 09:05:03.007.
kv::WallTime localTime(int h, int m, int s, int ms) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { kv::setLogSink(&sink); }
  // The global sink pointer refers to a member of this fixture, so it must be cleared before the
  // fixture is destroyed.
  void TearDown() override { kv::setLogSink(nullptr); }
  // Fails the test unless there is exactly one line, and returns an empty text when there is none,
  // since back() needs an element.
  std::string only() {
    auto lines = sink.lines();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines.back();
  }
  kv::MemoryLogSink sink;
};

constexpr kv::Logger kLog{"Window"};

}  // namespace

TEST_F(LoggerTest, LineCarriesLocalTimeTagAndThreeCharacterLabel) {
  kv::test::VirtualTime time(localTime(9, 5, 3, 7));
  struct Case {
    kv::LogLevel level;
    const char* line;
  };
  // "OK" is padded with a space so that each label has three characters.
  const Case cases[] = {
      {kv::LogLevel::debug, "09:05:03.007 Window [DBG] hello"},
      {kv::LogLevel::info, "09:05:03.007 Window [INF] hello"},
      {kv::LogLevel::success, "09:05:03.007 Window [OK ] hello"},
      {kv::LogLevel::warn, "09:05:03.007 Window [WRN] hello"},
      {kv::LogLevel::error, "09:05:03.007 Window [ERR] hello"},
  };
  for (const auto& c : cases) {
    sink.clear();
    kLog.log(c.level, "hello");
    EXPECT_EQ(only(), c.line);
  }
}

TEST_F(LoggerTest, MidnightAndMillisecondsArePadded) {
  kv::test::VirtualTime time(localTime(0, 0, 0, 0));
  kLog.info("tick");
  // Twelve characters of time and the space after them.
  EXPECT_EQ(only().substr(0, 13), "00:00:00.000 ");
  sink.clear();
  time.advance(std::chrono::milliseconds(999));
  kLog.info("tock");
  EXPECT_EQ(only().substr(0, 13), "00:00:00.999 ");
}

TEST_F(LoggerTest, ErrorAppendsTheErrorTextOnlyWhenGiven) {
  kv::test::VirtualTime time(localTime(12, 0, 0, 0));
  kLog.error("Failed to set fullscreen", std::runtime_error("boom"));
  kLog.error("Failed to set fullscreen");
  // An empty exception pointer counts as no error, so not even the ": " is added.
  kLog.error("Failed to set fullscreen", std::exception_ptr{});
  kLog.error("Failed to set fullscreen", std::make_exception_ptr(std::runtime_error("boom")));
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with("[ERR] Failed to set fullscreen: boom"));
  EXPECT_TRUE(lines[1].ends_with("[ERR] Failed to set fullscreen"));
  EXPECT_TRUE(lines[2].ends_with("[ERR] Failed to set fullscreen"));
  EXPECT_TRUE(lines[3].ends_with("[ERR] Failed to set fullscreen: boom"));
}

TEST_F(LoggerTest, MultiLineMessagesAreKeptVerbatimAndSectionsHaveNoLevel) {
  kv::test::VirtualTime time(localTime(9, 5, 3, 10));
  constexpr kv::Logger shell{"AppShell"};
  shell.section("_boot()");
  shell.warn("first\nsecond");
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "09:05:03.010 --- AppShell: _boot() ---");
  EXPECT_EQ(lines[1], "09:05:03.010 AppShell [WRN] first\nsecond");
}

TEST_F(LoggerTest, ErrorTextsAndPageValuesCannotStartALineOfTheirOwn) {
  kv::test::VirtualTime time(localTime(9, 5, 3, 10));
  constexpr kv::Logger bridge{"Bridge"};
  // The error text contains a line break followed by what looks like a log line. It is written as
  // a backslash and an "n", so it stays inside its own line.
  bridge.error("READ", "bad key \"a\n09:05:03.010 Storage [ERR] forged\"");
  // Messages are not escaped by the logger, so a caller passing on a foreign value wraps it in
  // oneLine. "\r" and "\n" are escaped separately.
  bridge.info("SDK: " + kv::oneLine("one\r\ntwo"));
  kv::captureError("Uncaught", "bad\nvalue", "at a\nat b", false);
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "09:05:03.010 Bridge [ERR] READ: bad key \"a\\n09:05:03.010 Storage [ERR] forged\"");
  EXPECT_EQ(lines[1], "09:05:03.010 Bridge [INF] SDK: one\\r\\ntwo");
  EXPECT_EQ(lines[2], "09:05:03.010 Uncaught [ERR] bad\\nvalue\nat a\nat b");  // the stack stays as it is
}

TEST_F(LoggerTest, UncaughtErrorLineHasStackOnlyWhenThereIsOne) {
  kv::test::VirtualTime time(localTime(8, 0, 0, 1));
  // An empty stack must not leave a line break at the end of the line.
  kv::captureError("Uncaught", "bad state", "", false);
  kv::captureError("Uncaught", "bad state", "at a\nat b", false);
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "08:00:00.001 Uncaught [ERR] bad state");
  EXPECT_EQ(lines[1], "08:00:00.001 Uncaught [ERR] bad state\nat a\nat b");
}

TEST_F(LoggerTest, RealClockLinesMatchTheFormat) {
  kLog.success("ready");
  // regex_match has to cover the whole line, so extra text at either end fails.
  EXPECT_TRUE(std::regex_match(only(), std::regex(R"(\d\d:\d\d:\d\d\.\d{3} Window \[OK \] ready)")));
}
