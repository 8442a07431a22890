/*
 * Checks how the outcome of earlier starts decides whether the next one uses safe rendering. The
 * pure functions are run first through whole histories of starts, with the record handed from one
 * to the next. The later tests use RenderingFallback itself, which keeps that record in a file and
 * sets environment variables for a safe start. A start marks its record as pending when it begins;
 * a pending mark found later means that start ended before its first page.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/RenderingFallback.h"
#include "support/TempDir.h"

namespace {

using kv::platform::RenderingFallback;
using kv::platform::RenderingRecord;

// The ways a start can end, as far as the record can tell them apart.
enum class End { crashedEarly, showedPage, quitEarly };

// Runs the record through a history of starts; returns which ran safe ("s") or default ("d").
std::string run(std::initializer_list<End> history, std::optional<bool> setting = std::nullopt) {
  // Empty until the first start has been planned, as when no record file exists.
  std::optional<RenderingRecord> record;
  std::string modes;
  for (const End end : history) {
    const auto plan = kv::platform::planRendering(record, setting);
    modes += plan.safe ? 's' : 'd';
    switch (end) {
      case End::crashedEarly:
        // Nothing more gets written after a crash, so the record keeps the pending mark set by the
        // plan.
        record = plan.record;
        break;
      case End::showedPage:
        record = kv::platform::afterFirstPage(plan.record);
        break;
      case End::quitEarly:
        record = plan.record;
        // A clean quit only takes the mark away; it counts neither as a failure nor as a page
        // shown.
        record->pending = false;
        break;
    }
  }
  return modes;
}

// After the first failure of the default one safe start must show its page before the default is
// tried again, then two, then four. In "dsdssd" the third start fails by default, the fourth and
// fifth run safe, and the sixth is default again. A safe start that crashes or is quit does not
// count towards the wait.
TEST(RenderingFallback, ChoosesTheRenderingFromTheStartsBefore) {
  constexpr auto C = End::crashedEarly, P = End::showedPage, Q = End::quitEarly;
  const struct {
    const char* name;
    std::initializer_list<End> history;
    std::string modes;
  } cases[] = {
      {"healthy starts stay default", {P, P, P}, "ddd"},
      {"closing during loading is no failure", {Q, Q, P}, "ddd"},
      {"after an early end the next start is safe, then default again", {C, P, P, P}, "dsdd"},
      {"a safe start that ends early does not bring the default back", {C, C, P, P}, "dssd"},
      {"a second failure of the default waits two safe starts", {C, P, C, P, P, P}, "dsdssd"},
      {"the wait doubles, up to sixteen", {C, P, C, P, P, C, P, P, P, P, P}, "dsdssdssssd"},
      {"quitting a safe start early keeps it safe", {C, Q, P, P}, "dssd"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.history), c.modes) << c.name;
  // A large count of failures must stay at the cap of sixteen.
  EXPECT_EQ(kv::platform::safeStartsBeforeRetry(40), 16);
}

// An explicit setting overrides the history both ways: false stays default after crashes, true is
// safe without any.
TEST(RenderingFallback, TheUsersSettingWins) {
  constexpr auto C = End::crashedEarly, P = End::showedPage;
  EXPECT_EQ(run({C, P, C, P}, false), "dddd");
  EXPECT_EQ(run({P, P}, true), "ss");
}

TEST(RenderingFallback, RecordTextsThatAreNotRecordsAreIgnored) {
  const RenderingRecord r{true, false, 3, 1};
  EXPECT_EQ(kv::platform::parseRenderingRecord(kv::platform::renderingRecordText(r)), r);
  // Missing fields, a number in place of a boolean, a negative count and one too large for 32 bits
  // each void the whole record.
  for (const char* text :
       {"", "[]", "{\"pending\":true}", "{\"pending\":1,\"safe\":false,\"failures\":0,\"safeShown\":0}",
        "{\"pending\":true,\"safe\":false,\"failures\":-1,\"safeShown\":0}",
        "{\"pending\":true,\"safe\":false,\"failures\":99999999999,\"safeShown\":0}"}) {
    EXPECT_FALSE(kv::platform::parseRenderingRecord(text)) << text;
  }
}

// The variables of the safe settings, unset for the test and put back after it.
class SafeVariables {
 public:
  SafeVariables() {
    for (const auto& v : kv::platform::kSafeRendering) {
      const char* value = std::getenv(v.name);
      // The value is copied because the pointer from getenv may not survive the changes to the
      // environment that follow.
      saved_.emplace_back(v.name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(v.name);
    }
  }
  ~SafeVariables() {
    // A variable that was unset is unset again, not set to empty, since the two can mean different
    // things to a program.
    for (const auto& [name, value] : saved_) value ? (void)::setenv(name, value->c_str(), 1) : (void)::unsetenv(name);
  }
  static std::string get(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(RenderingFallback, AStartThatEndedEarlyMakesTheNextOneSafeButLeavesTheUsersVariables) {
  kv::test::TempDir dir;
  SafeVariables vars;
  const auto file = dir.path() / "state" / "app.rendering.json";
  {
    // The constructor already writes the record, as the stat below shows, so a crash right after
    // it still leaves a trace. The block's end stands for the end of the process.
    RenderingFallback first(file, std::nullopt);
    EXPECT_FALSE(first.safe());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Ends without a page and without endedCleanly(), as after an abort.
  }
  EXPECT_EQ(SafeVariables::get("GSK_RENDERER"), "");
  ::setenv("GSK_RENDERER", "ngl", 1);
  {
    RenderingFallback second(file, std::nullopt);
    EXPECT_TRUE(second.safe());
    // The user's value stays, while the variable left unset gets its safe value.
    EXPECT_EQ(SafeVariables::get("GSK_RENDERER"), "ngl");
    EXPECT_EQ(SafeVariables::get("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    // Asserted, because the next line reads the first entry.
    ASSERT_EQ(second.log().size(), 1u);
    EXPECT_EQ(second.log()[0].second,
              "Safe rendering for this start (GSK_RENDERER=cairo, WEBKIT_DISABLE_DMABUF_RENDERER=1): the last start "
              "ended before its first page was shown; kept as the user set: GSK_RENDERER");
    second.firstPageShown();
  }
  {
    RenderingFallback third(file, std::nullopt);
    EXPECT_FALSE(third.safe());
    third.firstPageShown();
  }
  // A default start that shows its page leaves nothing to remember, so the file is removed.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(RenderingFallback, ASecondStartWhileTheFirstRunsChangesNothing) {
  kv::test::TempDir dir;
  SafeVariables vars;
  const auto file = dir.path() / "app.rendering.json";
  RenderingFallback running(file, std::nullopt);
  // Taken after the first start has written its record, so a later write by the second would show.
  const auto before = std::filesystem::last_write_time(file);
  RenderingFallback second(file, std::nullopt);
  // The pending mark belongs to a start still running, so it must not be taken for a crash.
  EXPECT_FALSE(second.safe());
  EXPECT_TRUE(second.log().empty());
  second.endedCleanly();
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Still pending: the second start's clean end must not clear the mark of the first, or a crash
  // of that one would go unnoticed.
  EXPECT_EQ(kv::platform::parseRenderingRecord(text), (RenderingRecord{true, false, 0, 0}));
}

}  // namespace
