#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace kv {

// Receives finished log lines (without trailing "\n").
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void append(std::string line) = 0;
  // Told after an unhandled error's line was appended; a file sink forces a write (or keeps the
  // line in the panic log while it cannot write yet). Never throws.
  virtual void errorCaptured(const std::string& line) { (void)line; }
};

// Keeps every line in memory; the process's sink until a file sink is installed, and the sink of
// tests.
class MemoryLogSink : public LogSink {
 public:
  void append(std::string line) override;
  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Passes lines on and mirrors each to a file descriptor (developers' --log-stderr).
class MirroringLogSink : public LogSink {
 public:
  MirroringLogSink(LogSink& inner, int fd) : inner_(inner), fd_(fd) {}
  void append(std::string line) override;
  void errorCaptured(const std::string& line) override { inner_.errorCaptured(line); }

 private:
  LogSink& inner_;
  int fd_;
};

// The process's sink. Setting nullptr restores the built-in memory sink.
void setLogSink(LogSink* sink);
LogSink& logSink();
MemoryLogSink& startupMemorySink();

}  // namespace kv
