#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// What the last starts left behind, kept in the state folder between runs.
struct RenderingRecord {
  bool pending = false;  // a start is under way that has not shown its first page yet
  bool safe = false;     // that start runs with the safe rendering settings
  int failures = 0;      // default starts in a row that ended before their first page
  int safeShown = 0;     // safe starts that showed a page since the last such failure
  bool operator==(const RenderingRecord&) const = default;
};

// Nothing for a text that is not a record (an unreadable record is as good as none).
std::optional<RenderingRecord> parseRenderingRecord(std::string_view text);
std::string renderingRecordText(const RenderingRecord& record);

// After `failures` default starts in a row ended early, the default is tried again once this
// many safe starts have shown a page: 1, 2, 4, 8, then every 16. A driver that always fails
// costs one failed start in 17 at most; one that was fixed is back after one safe start.
int safeStartsBeforeRetry(int failures);

struct RenderingPlan {
  bool safe = false;
  std::string reason;      // why, when there is something to say
  RenderingRecord record;  // what this start writes before the toolkit starts
};

// `last` is what the previous start left; `setting` the user's "safeRendering".
RenderingPlan planRendering(const std::optional<RenderingRecord>& last, std::optional<bool> setting);

// The record once this start has shown its first page; nothing when no record is needed any more.
std::optional<RenderingRecord> afterFirstPage(RenderingRecord record);

// The variables of the safe settings, and their values.
struct RenderingVariable {
  const char* name;
  const char* value;
};
inline constexpr RenderingVariable kSafeRendering[] = {{"GSK_RENDERER", "cairo"},
                                                       {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

// The record file next to the window state: $XDG_STATE_HOME/kvshell/<application id>.rendering.json.
std::filesystem::path renderingRecordFile(std::string_view applicationId);

// One start's part: reads the record, decides, sets the safe variables the user has not set (this
// must run before the toolkit starts) and writes the record (mode 0600). A lock held for the life
// of the process tells a start that finds a pending record whether its writer is still running (a
// second start that hands over to it) or ended before its first page. Never throws: a state
// folder that cannot be used means the default rendering and a line in `log()`.
class RenderingFallback {
 public:
  RenderingFallback(std::filesystem::path recordFile, std::optional<bool> setting);
  ~RenderingFallback();
  RenderingFallback(const RenderingFallback&) = delete;
  RenderingFallback& operator=(const RenderingFallback&) = delete;

  bool safe() const { return plan_.safe; }
  // Lines for the log, once it runs: {warning?, text}.
  const std::vector<std::pair<bool, std::string>>& log() const { return log_; }

  // The first page is on screen. Any thread; once per run.
  void firstPageShown();
  // The process ends by its own choice; a page may never have been shown (the user closed the
  // window during loading): that is no failure of the renderer.
  void endedCleanly();

 private:
  bool write(const std::optional<RenderingRecord>& record);

  std::mutex mutex_;
  std::filesystem::path file_;
  int lockFd_ = -1;
  bool owner_ = false;  // false: another start of this application holds the record
  RenderingPlan plan_;
  std::vector<std::pair<bool, std::string>> log_;
};

}  // namespace kv::platform
