#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Timer.h"
#include "logging/LogSink.h"

namespace kv {

namespace asio = boost::asio;

// The process's log sink: keeps lines in memory and writes them in batches, encrypted with the
// CryptoService, into one folder per local day ("k9m2x7f4/YYMMDD/a<N>.bin" below the
// application-support folder). Before init it only collects (up to the early limit) and
// unhandled errors also go to the panic log.
//
// append() may be called from any thread; flushing, the timer and the folder work belong to the
// core loop, the file work itself runs on the worker pool.
class LogFileSink : public LogSink {
 public:
  static constexpr std::size_t kEarlyLimit = 65'536;
  static constexpr std::size_t kFlushThreshold = 32'768;
  static constexpr std::uintmax_t kPartLimit = 524'288;
  static constexpr Duration kFlushDelay = std::chrono::seconds(5);
  static constexpr std::chrono::seconds kRetention{14 * 24 * 3600};
  static constexpr Duration kErrorFlushInterval = std::chrono::seconds(1);
  // Text of one day's log: far above what the shell itself writes, and with the 14 days kept
  // (encrypted and in Base64, a third more on disk) well short of filling a disk.
  static constexpr std::uint64_t kDayLimit = 32ull << 20;
  // Unhandled errors of a day whose log is full go to the panic log, up to this much.
  static constexpr std::uint64_t kDayOverflowLimit = 1ull << 20;

  static LogFileSink& instance();

  void append(std::string line) override;
  // The error hook's part: a forced write at most once a second once writing, the panic log
  // before.
  void errorCaptured(const std::string& line) override;

  // Resolves the log folder and starts writing; fails when the folder cannot be resolved or
  // created (the sink then keeps collecting).
  asio::awaitable<void> init();
  // Writes the buffered text. Never throws; runs one at a time: a request during a run is folded
  // into one follow-up round of that run and returns when the run has ended.
  asio::awaitable<void> flush();
  asio::awaitable<void> pruneOldDays();
  // Appends to the panic log, then initialises and flushes the sink; never throws.
  asio::awaitable<void> writePanicLine(std::string line);

  // Writes what is buffered on the calling thread; for the end of the process, after the core
  // loop has stopped.
  void flushAtExit();

  bool initialized() const { return initialized_.load(); }
  std::optional<std::filesystem::path> folder() const;
  std::size_t pending() const;

  // Test only: a fresh sink in its initial state.
  static void resetForTests();

  LogFileSink();
  ~LogFileSink() override;

 private:
  struct Taken {
    std::string text;
    std::string day;
    int part = 1;
  };
  bool writable() const;
  void startWriting();
  void dayCheckLocked(WallTime now);
  // Whether the day has room for `line`; the line that fills it is replaced by a notice.
  bool takeLocked(std::string& line);
  void armTimer();
  void onTimer();
  void requestFlush();
  asio::awaitable<void> initThenFlush();
  // Appends `text` to the current part of `day` (moving on past full parts); returns the part used.
  int writeOut(const std::filesystem::path& folder, const Taken& taken);

  mutable std::mutex mutex_;  // buffer_, pending_, day_, part_, folder_, lastAppend_, lastErrorFlush_
  std::string buffer_;
  std::size_t pending_ = 0;
  std::string day_;
  int part_ = 1;
  std::optional<std::filesystem::path> folder_;
  MonoTime lastAppend_{};
  std::uint64_t dayBytes_ = 0;     // text of day_ taken (or already on disk when writing began)
  bool dayFull_ = false;           // the day's last line said so; later lines are dropped
  std::uint64_t dayOverflow_ = 0;  // bytes of day_'s errors sent to the panic log
  std::optional<MonoTime> lastErrorFlush_;

  std::atomic<bool> initialized_{false};
  std::atomic<bool> timerArmed_{false};
  std::mutex fileMutex_;  // one writer of part files at a time (worker and exit flush)

  // Core loop only.
  std::unique_ptr<Timer> timer_;
  bool flushing_ = false;
  bool flushAgain_ = false;
  std::vector<asio::steady_timer*> waiters_;  // callers of a flush that was already running
};

}  // namespace kv
