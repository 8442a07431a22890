#include "logging/file/LogFileSink.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "core/FileModes.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "core/Utf8.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "logging/file/LogDays.h"
#include "logging/file/PanicLog.h"
#include "platform/Ports.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLog{tags::App};

// Whether this thread's last line was dropped: the error hook appends a line, then reports it.
thread_local bool tLastLineDropped = false;

std::unique_ptr<LogFileSink>& slot() {
  static std::unique_ptr<LogFileSink> sink;
  return sink;
}

// Spawns on the core loop from any thread.
void spawnOnCore(std::function<asio::awaitable<void>()> work) {
  auto& rt = Runtime::instance();
  rt.postToCore([work = std::move(work)] { spawnGuarded(Runtime::instance().core(), work()); });
}

std::uint64_t bytesOnDisk(const fs::path& dayFolder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dayFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto size = it->is_regular_file(ec) ? it->file_size(ec) : 0;
    if (!ec) total += size;
  }
  return total;
}

// Renames a part that does not decrypt to "<part>.unreadable" (or "<part>.unreadable-<n>"), where
// the reader does not look and no write goes.
void setAsideUnreadablePart(const fs::path& file) {
  fs::path aside = file;
  aside += ".unreadable";
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec); ++n) {
    aside = file;
    aside += ".unreadable-" + std::to_string(n);
  }
  fs::rename(file, aside);
}

}  // namespace

LogFileSink& LogFileSink::instance() {
  auto& s = slot();
  if (!s) s = std::make_unique<LogFileSink>();
  return *s;
}

void LogFileSink::resetForTests() {
  slot() = std::make_unique<LogFileSink>();
}

LogFileSink::LogFileSink() = default;
LogFileSink::~LogFileSink() = default;

bool LogFileSink::writable() const {
  // Before the CryptoService is ready nothing can be written: keep collecting within the early
  // limit rather than losing the text to a failed encryption.
  return initialized_.load() && CryptoService::instance().initialized();
}

void LogFileSink::dayCheckLocked(WallTime now) {
  auto today = dayCode(now);
  if (today != day_) {
    day_ = std::move(today);
    part_ = 1;
    dayBytes_ = 0;
    dayFull_ = false;
    dayOverflow_ = 0;
  }
}

bool LogFileSink::takeLocked(std::string& line) {
  if (dayFull_) return false;
  if (dayBytes_ + line.size() + 1 <= kDayLimit) {
    dayBytes_ += line.size() + 1;
    return true;
  }
  dayFull_ = true;
  line = kLog.buildLine(LogLevel::warn, "Today's log reached " + std::to_string(kDayLimit) +
                                            " bytes: later lines of the day are dropped");
  return true;
}

void LogFileSink::append(std::string line) {
  const bool canWrite = writable();
  std::size_t pending;
  {
    std::lock_guard lock(mutex_);
    tLastLineDropped = true;
    if (!canWrite && pending_ >= kEarlyLimit) return;
    dayCheckLocked(Clock::instance().now());
    if (!takeLocked(line)) return;
    tLastLineDropped = false;
    buffer_ += line;
    buffer_ += '\n';
    pending_ += line.size() + 1;
    pending = pending_;
    if (canWrite) lastAppend_ = Clock::instance().monotonic();
  }
  if (!canWrite) return;
  if (pending < kFlushThreshold) {
    armTimer();
  } else {
    requestFlush();
  }
}

// One timer serves every line: when it fires it checks whether the last line is 5 seconds old
// and otherwise waits for the rest. Same effect as restarting it per line, at a fraction of the
// cost of a log call.
void LogFileSink::armTimer() {
  if (timerArmed_.exchange(true)) return;
  auto arm = [this] {
    if (!timer_) timer_ = std::make_unique<Timer>(Runtime::instance().core());
    timer_->start(kFlushDelay, [this] { onTimer(); });
  };
  if (Runtime::instance().onCoreThread()) {
    arm();
  } else {
    Runtime::instance().postToCore(arm);
  }
}

void LogFileSink::onTimer() {
  MonoTime last;
  {
    std::lock_guard lock(mutex_);
    last = lastAppend_;
  }
  const auto quiet = Clock::instance().monotonic() - last;
  if (quiet < kFlushDelay) {
    timer_->start(kFlushDelay - quiet, [this] { onTimer(); });
    return;
  }
  timerArmed_ = false;
  spawnGuarded(Runtime::instance().core(), flush());
}

void LogFileSink::requestFlush() {
  if (Runtime::instance().onCoreThread()) {
    spawnGuarded(Runtime::instance().core(), flush());
  } else {
    spawnOnCore([this] { return flush(); });
  }
}

std::optional<fs::path> LogFileSink::folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

std::size_t LogFileSink::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void LogFileSink::startWriting() {
  if (!initialized_) {
    const fs::path logFolder = platform::paths().applicationSupportDir() / kLogFolderName;
    ensurePrivateFolder(logFolder);
    {
      std::lock_guard lock(mutex_);
      folder_ = logFolder;
      dayCheckLocked(Clock::instance().now());
      // Earlier starts of the day count too, or a process started over and over would not stop.
      dayBytes_ += bytesOnDisk(logFolder / day_);
    }
    initialized_ = true;
    spawnGuarded(Runtime::instance().core(), pruneOldDays());
  }
  // Also when already initialised: text kept back while the CryptoService was not ready.
  if (pending() > 0) spawnGuarded(Runtime::instance().core(), flush());
}

asio::awaitable<void> LogFileSink::init() {
  startWriting();
  co_return;
}

asio::awaitable<void> LogFileSink::flush() {
  if (flushing_) {
    // Folded into the running flush, which goes round once more; wait until it is done so the
    // caller's lines are on disk when this returns.
    flushAgain_ = true;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer wake(ex, MonoTime::max());
    waiters_.push_back(&wake);
    boost::system::error_code ec;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  if (!writable() || pending() == 0) co_return;
  flushing_ = true;
  do {
    flushAgain_ = false;
    if (timer_) timer_->cancel();
    timerArmed_ = false;
    auto taken = std::make_shared<Taken>();
    fs::path logFolder;
    {
      std::lock_guard lock(mutex_);
      taken->text.swap(buffer_);
      pending_ = 0;
      taken->day = day_;
      taken->part = part_;
      logFolder = *folder_;
    }
    // The worker reports failure as 0 (the taken text is lost; logging goes on). No try around
    // the co_await: GCC 12 mishandles temporaries of an awaited call inside a try block.
    auto work = [this, logFolder, taken]() -> int {
      try {
        return writeOut(logFolder, *taken);
      } catch (...) {
        return 0;
      }
    };
    const int used = co_await Runtime::instance().onWorker(std::move(work));
    if (used > 0) {
      std::lock_guard lock(mutex_);
      if (day_ == taken->day) part_ = used;
    }
  } while (flushAgain_ && pending() > 0);
  flushing_ = false;
  flushAgain_ = false;
  for (auto* w : std::exchange(waiters_, {})) w->cancel();
}

int LogFileSink::writeOut(const fs::path& logFolder, const Taken& taken) {
  std::lock_guard lock(fileMutex_);
  const auto& cipher = CryptoService::instance().cipher();
  const fs::path dayFolder = logFolder / taken.day;
  fs::create_directories(dayFolder);
  int part = taken.part;
  // Parts that are full (also ones left by an earlier start today) are kept as they are.
  std::error_code ec;
  fs::path file = dayFolder / partFileName(part);
  while (fs::file_size(file, ec) >= kPartLimit && !ec) file = dayFolder / partFileName(++part);
  std::string old;
  while (fs::exists(file, ec)) {
    try {
      old = cipher.decryptText(readWholeFile(file));
      break;
    } catch (...) {
      // Whatever it holds stays on disk: set it aside and go on with the next part.
      setAsideUnreadablePart(file);
      file = dayFolder / partFileName(++part);
      while (fs::file_size(file, ec) >= kPartLimit && !ec) file = dayFolder / partFileName(++part);
    }
  }
  // Decryption demands UTF-8: a malformed byte written now would make the whole part unreadable.
  writeFileAtomically(file, cipher.encrypt(old + toValidUtf8(taken.text)));
  return part;
}

void LogFileSink::flushAtExit() {
  // The core loop has stopped and may be destroyed before this singleton: drop the timer now.
  timer_.reset();
  timerArmed_ = true;  // nothing arms it again
  if (!writable()) return;
  Taken taken;
  fs::path logFolder;
  {
    std::lock_guard lock(mutex_);
    if (pending_ == 0) return;
    taken.text.swap(buffer_);
    pending_ = 0;
    taken.day = day_;
    taken.part = part_;
    logFolder = *folder_;
  }
  try {
    const int used = writeOut(logFolder, taken);
    std::lock_guard lock(mutex_);
    if (day_ == taken.day) part_ = used;
  } catch (...) {
  }
}

asio::awaitable<void> LogFileSink::pruneOldDays() {
  const auto logFolder = folder();
  if (!logFolder) co_return;
  const WallTime cutoff = Clock::instance().now() - kRetention;
  auto work = [folder = *logFolder, cutoff] {
    // Collect first: removing entries while a directory is being read may make
    // the reader skip others.
    std::vector<fs::path> expired;
    try {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) return;
      // Parts an older version left readable to others.
      tightenTree(folder);
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory(ec)) continue;
        const auto date = dayFolderDate(entry.path().filename().string());
        if (date && *date < cutoff) expired.push_back(entry.path());
      }
    } catch (...) {
      // An unreadable folder ends the pass; the next start tries again.
      return;
    }
    for (const auto& path : expired) {
      std::error_code ec;
      fs::remove_all(path, ec);  // one stubborn day does not keep the others
    }
  };
  co_await Runtime::instance().onWorker(std::move(work));
}

void LogFileSink::errorCaptured(const std::string& line) {
  try {
    bool overflow = false;
    {
      std::lock_guard lock(mutex_);
      if (initialized_ && dayFull_ && tLastLineDropped && dayOverflow_ + line.size() + 1 <= kDayOverflowLimit) {
        dayOverflow_ += line.size() + 1;
        overflow = true;
      }
    }
    // A full day's log must not swallow the shell's own failures.
    if (overflow) {
      appendPanicLine(panicLogPath(), line);
      return;
    }
    if (initialized_) {
      const auto now = Clock::instance().monotonic();
      {
        std::lock_guard lock(mutex_);
        if (lastErrorFlush_ && now - *lastErrorFlush_ < kErrorFlushInterval) return;
        lastErrorFlush_ = now;
      }
      requestFlush();
      return;
    }
    appendPanicLine(panicLogPath(), line);
    spawnOnCore([this] { return initThenFlush(); });
  } catch (...) {
  }
}

asio::awaitable<void> LogFileSink::writePanicLine(std::string line) {
  appendPanicLine(panicLogPath(), line);
  co_await initThenFlush();
}

// An error before start-up has initialised the sink starts its initialisation early.
asio::awaitable<void> LogFileSink::initThenFlush() {
  try {
    startWriting();
  } catch (...) {
  }
  co_await flush();
}

}  // namespace kv
