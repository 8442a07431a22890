/*
 * Holds the process's current sink in an atomic pointer, with a memory sink as the fallback while
 * none is set. The memory sink guards its lines with a mutex.
 */
#include "logging/LogSink.h"

#include <unistd.h>

#include <atomic>

namespace kv {

void MemoryLogSink::append(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> MemoryLogSink::lines() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so callers can read while others append.
  return lines_;
}

void MemoryLogSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void MirroringLogSink::append(std::string line) {
  std::string out = line + "\n";
  const char* p = out.data();
  std::size_t left = out.size();
  // A write may take only part of the line; a failed one ends the mirroring, yet the inner sink
  // still gets the line.
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  inner_.append(std::move(line));
}

namespace {
std::atomic<LogSink*> current{nullptr};
}

MemoryLogSink& startupMemorySink() {
  static MemoryLogSink sink;
  return sink;
}

void setLogSink(LogSink* sink) {
  // Not owned: the sink must outlive its use here.
  current.store(sink);
}

LogSink& logSink() {
  LogSink* s = current.load();
  return s ? *s : startupMemorySink();
}

}  // namespace kv
