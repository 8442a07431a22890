/*
 * Chooses between default and safe rendering at start, from a small record of how earlier starts
 * went. The constructor takes a lock, reads the record, lets planRendering decide, sets the
 * environment variables and stores the record marked pending. firstPageShown or endedCleanly later
 * clears that mark; if neither does, the next start finds it and counts a failure of the default
 * rendering. Only the holder of the lock reads or writes the record. As setenv is not thread-safe,
 * construction belongs before other threads use the environment.
 */
#include "platform/RenderingFallback.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/XdgPaths.h"

namespace kv::platform {

namespace {

// Bounds the stored counters, so that adding one cannot overflow an int.
constexpr int kMaxCount = 1 << 20;

std::optional<int> count(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<long long>();
  if (v < 0 || v > kMaxCount) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> flag(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string safeVariablesText() {
  std::string text;
  for (const auto& v : kSafeRendering) text += std::string(text.empty() ? "" : ", ") + v.name + "=" + v.value;
  return text;
}

}  // namespace

std::optional<RenderingRecord> parseRenderingRecord(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto pending = flag(doc, "pending");
  const auto safe = flag(doc, "safe");
  const auto failures = count(doc, "failures");
  const auto safeShown = count(doc, "safeShown");
  // One missing or ill-typed field voids the whole record.
  if (!pending || !safe || !failures || !safeShown) return std::nullopt;
  return RenderingRecord{*pending, *safe, *failures, *safeShown};
}

std::string renderingRecordText(const RenderingRecord& r) {
  const nlohmann::json doc = {
      {"pending", r.pending}, {"safe", r.safe}, {"failures", r.failures}, {"safeShown", r.safeShown}};
  return doc.dump() + '\n';
}

int safeStartsBeforeRetry(int failures) {
  // Doubles with each failure up to a ceiling: 1, 2, 4, 8, then 16 from the fifth on. The clamp
  // also keeps the shift from going negative for 0 failures.
  return 1 << std::clamp(failures - 1, 0, 4);
}

// Example: a record with pending set, safe unset and 0 failures becomes 1 failure, and this start
// is safe. Once it shows a page, safeShown is 1, which meets the 1 required, so the next start
// tries the default. If that fails too, failures is 2 and two safe starts must show a page first.
RenderingPlan planRendering(const std::optional<RenderingRecord>& last, std::optional<bool> setting) {
  RenderingRecord r = last.value_or(RenderingRecord{});
  // A safe start that ended early is not counted as a failure.
  const bool defaultFailed = r.pending && !r.safe;
  if (defaultFailed) {
    r.failures = std::min(r.failures + 1, kMaxCount);
    r.safeShown = 0;
  }
  RenderingPlan plan;
  if (setting) {
    // The user's choice; what happened before is kept for when the setting goes.
    plan.safe = *setting;
    if (*setting) plan.reason = "the setting \"safeRendering\" is on";
  } else if (r.failures == 0) {
    plan.safe = false;
  } else if (defaultFailed) {
    plan.safe = true;
    plan.reason = "the last start ended before its first page was shown";
  } else if (r.safeShown >= safeStartsBeforeRetry(r.failures)) {
    plan.safe = false;
    plan.reason = "trying the default rendering again after " + std::to_string(r.safeShown) +
                  " start(s) with safe rendering showed their page";
  } else {
    plan.safe = true;
    plan.reason = "a start with the default rendering ended before its first page was shown";
  }
  // Stored before any page is shown, so a crash leaves the mark behind. `safe` holds what really
  // runs, so a default forced by the setting can count as failed too.
  r.pending = true;
  r.safe = plan.safe;
  plan.record = r;
  return plan;
}

// None means that the record file is to be removed.
std::optional<RenderingRecord> afterFirstPage(RenderingRecord r) {
  // The default showed a page: nothing to remember.
  if (!r.safe) return std::nullopt;
  r.pending = false;
  r.safeShown = std::min(r.safeShown + 1, kMaxCount);
  return r;
}

std::filesystem::path renderingRecordFile(std::string_view applicationId) {
  auto state = xdgUserDir("XDG_STATE_HOME", ".local/state");
  // The empty path makes the constructor skip lock and record.
  if (!state) return {};
  return *state / "kvshell" / (std::string(applicationId) + ".rendering.json");
}

RenderingFallback::RenderingFallback(std::filesystem::path recordFile, std::optional<bool> setting)
    : file_(std::move(recordFile)) {
  std::optional<RenderingRecord> last;
  if (!file_.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // The lock needs a file of its own: write replaces the record by renaming, and a lock on the
    // old file would not cover the new one.
    auto lockFile = file_;
    lockFile += ".lock";
    lockFd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
      log_.push_back({true, "Cannot open " + lockFile.string() + ": " + std::strerror(errno) +
                                "; no rendering fallback for this start"});
    } else if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
      // The lock lasts until lockFd_ is closed, at the latest when the process ends.
      owner_ = true;
      std::ifstream in(file_, std::ios::binary);
      // A record that cannot be opened, as on a first start, is no cause for a warning.
      if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        last = parseRenderingRecord(text.str());
        if (!last) log_.push_back({true, "Rendering record " + file_.string() + " is not valid; starting afresh"});
      }
    }
    // Not the owner: another start of this application is running and this one hands over to it.
  }
  plan_ = planRendering(last, setting);
  if (!owner_) {
    plan_.safe = setting.value_or(false);
    if (!plan_.safe) plan_.reason.clear();
  }
  if (plan_.safe) {
    std::string kept;
    for (const auto& v : kSafeRendering) {
      // A variable the user set wins, even with an empty value.
      if (std::getenv(v.name)) {
        kept += std::string(kept.empty() ? "" : ", ") + v.name;
      } else {
        ::setenv(v.name, v.value, 1);
      }
    }
    log_.push_back({true, "Safe rendering for this start (" + safeVariablesText() + "): " + plan_.reason +
                              (kept.empty() ? "" : "; kept as the user set: " + kept)});
  } else if (!plan_.reason.empty()) {
    log_.push_back({false, "Default rendering for this start: " + plan_.reason});
  }
  if (owner_ && !write(plan_.record)) {
    log_.push_back({true, "Cannot write " + file_.string() + "; a failed start will not be noticed"});
  }
}

RenderingFallback::~RenderingFallback() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

void RenderingFallback::firstPageShown() {
  std::lock_guard lock(mutex_);
  // Only the first call finds the mark set; later pages, or a page after endedCleanly, change
  // nothing.
  if (!owner_ || !plan_.record.pending) return;
  const auto next = afterFirstPage(plan_.record);
  plan_.record = next.value_or(RenderingRecord{});
  write(next);
}

// Quitting before a page appeared is no failure, but it does not raise safeShown either.
void RenderingFallback::endedCleanly() {
  std::lock_guard lock(mutex_);
  if (!owner_ || !plan_.record.pending) return;
  plan_.record.pending = false;
  // A record equal to a fresh one says nothing, so its file is removed.
  const bool nothingToKeep = plan_.record == RenderingRecord{};
  write(nothingToKeep ? std::nullopt : std::optional(plan_.record));
}

bool RenderingFallback::write(const std::optional<RenderingRecord>& record) {
  std::error_code ec;
  // remove gives false without an error when there was no file, which counts as success.
  if (!record) return std::filesystem::remove(file_, ec) || !ec;
  // Written beside the record, flushed and then renamed over it, so a crash midway leaves the old
  // record whole.
  auto temporary = file_;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  const std::string text = renderingRecordText(*record);
  // The mode given to open applies only to a newly created file; fchmod also covers a leftover
  // temporary one.
  const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (written) std::filesystem::rename(temporary, file_, ec);
  if (written && !ec) return true;
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace kv::platform
