/*
 * Appends lines to the log file sink and checks what ends up in its encrypted parts, a1.bin,
 * a2.bin and so on, in one folder per day. Text first collects in memory and is written by a
 * timer, a size threshold, an error or an explicit flush. The sink and the crypto service are
 * singletons, so the order matters: crypto service first, then the virtual clock, then the sink's
 * init. A part is read back only after a flush or settle(), because writes run asynchronously.
 * Errors the sink cannot take go to a separate plain-text panic log.
 */
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <ctime>
#include <fstream>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/ErrorHook.h"
#include "logging/file/LogDays.h"
#include "logging/file/LogFileSink.h"
#include "logging/file/PanicLog.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "support/FreshServices.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::LogFileSink;
using kv::test::drainLoop;
using kv::test::runCore;

// tm counts years from 1900 and months from 0, so 2025-03-01 becomes 125, 2, 1. The -1 lets mktime
// work out whether daylight saving applies.
kv::WallTime localNoon(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class LogFileSinkTest : public ::testing::Test {
 protected:
  // Parts are written encrypted, so without this the sink would only hold its text back.
  void SetUp() override { runCore(kv::CryptoService::instance().init()); }
  void TearDown() override { settle(); }
  LogFileSink& sink() { return LogFileSink::instance(); }
  // Lets a flush that is on its way finish.
  void settle() {
    drainLoop();
    // With nothing pending, this flush just waits for a write still running. With text pending it
    // is skipped, so a test can still see unwritten text after settle().
    if (sink().pending() == 0) runCore(sink().flush());
  }
  fs::path logFolder() { return ports.paths.applicationSupportDir() / "k9m2x7f4"; }
  // Follows the current clock: once a test advances past midnight, this names the next day's
  // folder.
  fs::path todayFolder() { return logFolder() / kv::dayCode(kv::Clock::instance().now()); }
  std::string partText(const fs::path& file) {
    return kv::CryptoService::instance().cipher().decryptText(kv::readWholeFile(file));
  }

  // Members are built in this order and destroyed in reverse, so the ports outlive the services,
  // and the reference below needs services to exist first.
  kv::test::FakePorts ports;
  kv::test::FreshServices<kv::CryptoService, LogFileSink> services;
  kv::MemoryLogSink& memory = services.log;
};

TEST_F(LogFileSinkTest, LinesBeforeInitAreWrittenInOrderAfterIt) {
  kv::test::VirtualTime time(localNoon(2025, 3, 1));
  sink().append("one");
  sink().append("two");
  // There is no folder before init, so both lines exist only in memory here.
  EXPECT_FALSE(sink().folder());
  runCore(sink().init());
  settle();
  EXPECT_EQ(sink().folder(), logFolder());
  EXPECT_EQ(todayFolder().filename(), "250301");
  EXPECT_EQ(partText(todayFolder() / "a1.bin"), "one\ntwo\n");
}

TEST_F(LogFileSinkTest, EarlyLimitDropsLinesOnlyBeforeInit) {
  kv::test::VirtualTime time;
  const std::string line(999, 'x');  // 1000 characters with its line break
  // Offers 70,000 characters: 66 lines are kept and the last four are dropped.
  for (int i = 0; i < 70; ++i) sink().append(line);
  // The check uses the count before each line: the buffer ends one line past the limit.
  EXPECT_EQ(sink().pending(), 66'000u);
  runCore(sink().init());
  settle();
  // After init the early limit no longer applies, so all 70 lines arrive on top of the 66 kept
  // earlier.
  for (int i = 0; i < 70; ++i) sink().append(line);
  settle();
  runCore(sink().flush());
  EXPECT_EQ(partText(todayFolder() / "a1.bin").size(), 66'000u + 70'000u);
}

TEST_F(LogFileSinkTest, TimedWriteFollowsTheLastLineAndThresholdWritesAtOnce) {
  kv::test::VirtualTime time;
  runCore(sink().init());
  settle();
  const fs::path part = todayFolder() / "a1.bin";
  // Each line restarts the five-second wait. By the check below the first line is 6.799 s old, so
  // a wait counted from it would already have written.
  for (int i = 0; i < 10; ++i) {
    sink().append("line " + std::to_string(i));
    time.advance(200ms);
  }
  // The loop already let 200 ms pass after the last line, and 200 + 4799 makes 4999 ms.
  time.advance(4s + 799ms);  // 4.999 s after the last line
  EXPECT_GT(sink().pending(), 0u);
  EXPECT_FALSE(fs::exists(part));
  time.advance(1ms);
  settle();
  EXPECT_EQ(sink().pending(), 0u);
  EXPECT_EQ(partText(part).substr(0, 14), "line 0\nline 1\n");

  // At the threshold a write starts at once, without the timer.
  sink().append(std::string(32'767, 'y'));
  // 32,767 characters and the line break make 32,768, just enough to start the write. Pending
  // drops to 0 as soon as the write takes the text, so settle() must still wait for the file.
  drainLoop();
  EXPECT_EQ(sink().pending(), 0u);
  settle();
  // The 70 bytes are the ten earlier lines of seven characters each, line break included.
  EXPECT_EQ(partText(part).size(), 70u + 32'768u);
}

TEST_F(LogFileSinkTest, PartLimitAndPartsOfAnEarlierStartSurvive) {
  kv::test::VirtualTime time;
  const auto& cipher = kv::CryptoService::instance().cipher();
  // Each case lays out the files an earlier start left behind, then names the part that must
  // receive "new" and its whole decrypted text.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // file, content
    std::string expectFile;
    std::string expectText;
    std::vector<std::pair<std::string, std::string>> after = {};  // file, raw content kept
  };
  // At 524,288 bytes a part counts as full by its size alone, so this undecryptable text stays in
  // place as a1.bin. One byte less and the part is opened, found unreadable and renamed.
  const std::string full(524'288, 'A');
  const std::string almost(524'287, 'A');
  // The bytes \xff\n decrypt correctly but are not valid UTF-8, which also makes a part
  // unreadable. After setting a part aside the sink moves on to the next number, so junk in a1.bin
  // and bad text in a2.bin lead to a3.bin.
  const std::vector<Case> cases = {
      {"full part moves on", {{"a1.bin", full}}, "a2.bin", "new\n"},
      {"unreadable part is set aside, never overwritten",
       {{"a1.bin", almost}},
       "a2.bin",
       "new\n",
       {{"a1.bin.unreadable", almost}}},
      {"a second unreadable part of the same name gets its own",
       {{"a1.bin", "junk"}, {"a1.bin.unreadable", "older"}, {"a2.bin", cipher.encrypt("\xff\n")}},
       "a3.bin",
       "new\n",
       {{"a1.bin.unreadable", "older"},
        {"a1.bin.unreadable-2", "junk"},
        {"a2.bin.unreadable", cipher.encrypt("\xff\n")}}},
      {"readable part is appended to", {{"a1.bin", cipher.encrypt("old\n")}}, "a1.bin", "old\nnew\n"},
      {"full, then partial from an earlier start",
       {{"a1.bin", full}, {"a2.bin", cipher.encrypt("old\n")}},
       "a2.bin",
       "old\nnew\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink has to look at the folder again; the old one would carry its current part over
    // from the previous case.
    LogFileSink::resetForTests();
    fs::remove_all(logFolder());
    fs::create_directories(todayFolder());
    for (const auto& [file, content] : c.before) kv::writeFileAtomically(todayFolder() / file, content);
    runCore(sink().init());
    settle();
    sink().append("new");
    runCore(sink().flush());
    EXPECT_EQ(partText(todayFolder() / c.expectFile), c.expectText);
    for (const auto& [file, content] : c.after) EXPECT_EQ(kv::readWholeFile(todayFolder() / file), content) << file;
    // A full part must also keep its exact bytes, not just its name.
    if (c.before.front().second == full) {
      EXPECT_EQ(kv::readWholeFile(todayFolder() / "a1.bin"), full);
    }
  }
}

TEST_F(LogFileSinkTest, MalformedBytesInALineDoNotCostThePartsEarlierText) {
  kv::test::VirtualTime time;
  runCore(sink().init());
  settle();
  sink().append("before");
  runCore(sink().flush());
  // \xC3 opens a two-byte UTF-8 sequence that "(" cannot continue, so that one byte is replaced by
  // U+FFFD (EF BF BD) and the bracket stays. Left as it is, it would make the whole part
  // unreadable at a later start.
  sink().append("bad \xC3( byte");
  runCore(sink().flush());
  sink().append("after");
  runCore(sink().flush());
  EXPECT_EQ(partText(todayFolder() / "a1.bin"), "before\nbad \xEF\xBF\xBD( byte\nafter\n");
}

TEST_F(LogFileSinkTest, FlushesAreSerialisedAndEveryCallerWaitsForItsText) {
  kv::test::VirtualTime time;
  runCore(sink().init());
  settle();
  sink().append("a");
  // The lambda object lives until this whole statement ends, so its captures stay valid while the
  // coroutine is suspended inside runCore.
  runCore([&]() -> boost::asio::awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    kv::spawnGuarded(ex, sink().flush());  // runs up to its write on the worker
    // Arrives while "a" is already on its way to the file, so the running flush has to make
    // another round for it.
    sink().append("b");
    co_await sink().flush();  // folded into the running one, returns once "b" is written
  }());
  EXPECT_EQ(sink().pending(), 0u);
  EXPECT_EQ(partText(todayFolder() / "a1.bin"), "a\nb\n");
}

TEST_F(LogFileSinkTest, TextWaitsWhileTheCryptoServiceIsNotReady) {
  kv::test::VirtualTime time;
  // Undoes the init done in SetUp. The sink's own init still succeeds, but a flush has to keep its
  // text.
  kv::CryptoService::resetForTests();
  runCore(sink().init());
  sink().append("kept");
  runCore(sink().flush());
  // Four letters and the line break.
  EXPECT_EQ(sink().pending(), 5u);
  runCore(kv::CryptoService::instance().init());
  runCore(sink().init());  // already initialised: writes what was kept back
  settle();
  EXPECT_EQ(partText(todayFolder() / "a1.bin"), "kept\n");
}

TEST_F(LogFileSinkTest, PruneDeletesDaysFromFourteenDaysAgo) {
  kv::test::VirtualTime time(localNoon(2025, 3, 20));
  fs::create_directories(logFolder());
  // Fourteen days before 20 March is 6 March, the newest day that goes. 250230 rolls over to 2
  // March and is therefore old enough too.
  const char* deleted[] = {"250306", "250305", "250230", "240101"};
  // 250307 is one day inside the limit. The names after 250320 are not dates (month 13, day 32,
  // wrong length, a letter), so their folders are left alone.
  const char* kept[] = {"250307", "250320", "log", "2501", "251301", "250132", "25030x"};
  for (auto n : deleted) fs::create_directories(logFolder() / n / "x");
  for (auto n : kept) fs::create_directories(logFolder() / n);
  // The date is old enough, but only folders are pruned.
  std::ofstream(logFolder() / "250101");  // a file, not a folder
  runCore(sink().init());
  runCore(sink().pruneOldDays());
  for (auto n : deleted) EXPECT_FALSE(fs::exists(logFolder() / n)) << n;
  for (auto n : kept) EXPECT_TRUE(fs::exists(logFolder() / n)) << n;
  EXPECT_TRUE(fs::exists(logFolder() / "250101"));
}

TEST(LogDays, FolderNamesAndPartNames) {
  const auto march2 = localNoon(2025, 3, 2) - 12h;
  // February 2025 has 28 days, so day 30 runs on to 2 March instead of being refused.
  EXPECT_EQ(kv::dayFolderDate("250230"), march2);
  EXPECT_EQ(kv::dayFolderDate("250302"), march2);
  // "+25030" and "25 301" have the right length, so checking the length alone would not be enough:
  // every character must be a digit.
  for (auto bad : {"log", "2501", "251301", "250100", "2503011", "+25030", "25 301"}) {
    EXPECT_FALSE(kv::dayFolderDate(bad)) << bad;
  }
  EXPECT_EQ(kv::dayCode(localNoon(2009, 1, 5)), "090105");
  EXPECT_EQ(kv::partFileName(12), "a12.bin");
  EXPECT_EQ(kv::partNumberOf("a12.bin"), 12);
  // The number must be there and start from 1, and nothing may follow ".bin".
  for (auto bad : {"a.bin", "a0.bin", "b1.bin", "a1.bin.x", "a1x.bin"}) EXPECT_FALSE(kv::partNumberOf(bad)) << bad;
}

TEST_F(LogFileSinkTest, ErrorsForceOneWriteASecond) {
  kv::test::VirtualTime time;
  kv::setLogSink(&sink());
  runCore(sink().init());
  settle();
  // An error is written without waiting for the timer or the threshold.
  kv::captureError("Uncaught", "first", "", false);
  drainLoop();
  EXPECT_EQ(sink().pending(), 0u);
  settle();
  time.advance(300ms);
  // Only 300 ms after the last forced write, so this error stays pending until the five-second
  // timer writes it.
  kv::captureError("Uncaught", "second", "at frame 1\nat frame 2", false);
  drainLoop();
  EXPECT_GT(sink().pending(), 0u);
  time.advance(5s);
  settle();
  const auto text = partText(todayFolder() / "a1.bin");
  EXPECT_NE(text.find(" Uncaught [ERR] first\n"), std::string::npos);
  EXPECT_NE(text.find(" Uncaught [ERR] second\nat frame 1\nat frame 2\n"), std::string::npos);
  // Once the sink is initialised, errors go to the day's part and the panic log is not created.
  EXPECT_FALSE(fs::exists(kv::panicLogPath()));
}

TEST_F(LogFileSinkTest, ErrorBeforeInitGoesToThePanicLogAndStartsTheSink) {
  kv::test::VirtualTime time;
  kv::setLogSink(&sink());
  sink().append("early line");
  kv::captureError("Platform", "boom", "", false);
  // Read before the loop runs, so the error must be on disk by the time captureError returns.
  const auto panic = kv::readWholeFile(kv::panicLogPath());
  EXPECT_NE(panic.find(" Platform [ERR] boom\n"), std::string::npos);
  // Only the error itself goes to the panic log; ordinary lines wait in memory for the sink.
  EXPECT_EQ(panic.find("early line"), std::string::npos);
  EXPECT_EQ(fs::status(kv::panicLogPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  drainLoop();
  settle();
  // The test never calls init itself: the error started it, and the early line was then written.
  EXPECT_TRUE(sink().initialized());
  EXPECT_NE(partText(todayFolder() / "a1.bin").find("early line\n"), std::string::npos);
  // Appended to, never replaced.
  runCore(sink().writePanicLine("more"));
  EXPECT_EQ(kv::readWholeFile(kv::panicLogPath()), panic + "more\n");
}

TEST(PanicLog, RefusesLinksInTheSharedTemporaryFolder) {
  kv::test::TempDir dir;
  const fs::path target = dir.path() / "victim";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir.path() / "kv_app_panic.log");
  // Following the link would add the line to the file it points to, so the append has to fail and
  // leave "keep" untouched.
  EXPECT_FALSE(kv::appendPanicLine(dir.path() / "kv_app_panic.log", "line"));
  EXPECT_EQ(kv::readWholeFile(target), "keep");
}

TEST_F(LogFileSinkTest, InitFailsWithoutSupportFolderAndKeepsCollecting) {
  kv::test::VirtualTime time;
  ports.paths.failAppSupport = true;
  EXPECT_THROW(runCore(sink().init()), kv::Error);
  EXPECT_FALSE(sink().initialized());
  sink().append("still here");
  // Ten characters and the line break: a failed init neither clears the buffer nor stops the
  // collecting.
  EXPECT_EQ(sink().pending(), 11u);
}

}  // namespace

namespace {

TEST_F(LogFileSinkTest, AFullDayDropsLaterLinesAfterOneNoticeAndItsErrorsGoToThePanicLog) {
  kv::test::VirtualTime time(localNoon(2025, 3, 1));
  // Earlier starts of the day wrote almost all a day may hold (a sparse file: only its size counts).
  fs::create_directories(todayFolder());
  { std::ofstream(todayFolder() / "a1.bin"); }
  // Leaves 1500 bytes for the day. The file is far larger than a part may be, so new lines go to
  // a2.bin.
  fs::resize_file(todayFolder() / "a1.bin", LogFileSink::kDayLimit - 1500);
  kv::setLogSink(&sink());
  runCore(sink().init());
  const std::string line(999, 'x');
  sink().append(line);
  // The line before takes 1000 of the 1500 bytes and this one needs 1026, so the notice is written
  // in its place.
  sink().append("the line that does not fit" + line);
  sink().append("a line past the limit");
  // The day's files take no more lines, so an error is sent to the panic log instead of being
  // lost.
  kv::captureError("Uncaught", "late failure", "", false);
  time.advance(5s);
  settle();
  const auto text = partText(todayFolder() / "a2.bin");
  EXPECT_EQ(text.find(line + "\n"), 0u);
  EXPECT_NE(text.find(" App [WRN] Today's log reached 33554432 bytes: later lines of the day are dropped\n"),
            std::string::npos);
  EXPECT_EQ(text.find("a line past the limit"), std::string::npos);
  EXPECT_EQ(text.find("late failure"), std::string::npos);
  EXPECT_NE(kv::readWholeFile(kv::panicLogPath()).find("Uncaught [ERR] late failure"), std::string::npos);

  // The next day starts afresh.
  time.advance(24h);
  // The new day has its own empty folder, so the count starts from zero and the parts start again
  // at a1.bin.
  sink().append("next day");
  time.advance(5s);
  settle();
  EXPECT_EQ(partText(todayFolder() / "a1.bin"), "next day\n");
}

}  // namespace
