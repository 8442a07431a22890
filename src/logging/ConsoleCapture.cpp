#include "logging/ConsoleCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/Clock.h"
#include "logging/LocalTime.h"
#include "logging/LogSink.h"

namespace kv {

namespace {

thread_local bool capturing = false;

struct Stream {
  int target = -1;   // STDOUT_FILENO or STDERR_FILENO
  int saved = -1;    // the real console, duplicated before redirection
  int readEnd = -1;  // our end of the pipe
  std::string partial;
};

struct Capture {
  std::mutex mutex;
  bool installed = false;
  std::array<Stream, 2> streams;
  int stop[2] = {-1, -1};  // wakes the reader at uninstall
  std::thread reader;
};

Capture& state() {
  static Capture c;
  return c;
}

void writeAllTo(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void takeLines(Stream& s, const char* data, std::size_t n) {
  s.partial.append(data, n);
  std::size_t start = 0;
  for (auto nl = s.partial.find('\n'); nl != std::string::npos; nl = s.partial.find('\n', start)) {
    std::string_view line(s.partial.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    captureConsoleLine(line);
    start = nl + 1;
  }
  s.partial.erase(0, start);
}

void pass(Stream& s, const char* data, std::size_t n) {
  writeAllTo(s.saved, data, n);
  takeLines(s, data, n);
}

void finish(Stream& s) {
  if (!s.partial.empty()) {
    captureConsoleLine(s.partial);
    s.partial.clear();
  }
}

// Runs until both pipes end or the stop pipe wakes it. Processes started by the shell inherit the
// pipes and may keep them open after we restore the console, so the stop copies what is readable
// right now and ends.
void readLoop(std::array<Stream, 2>* streams, int stopFd) {
  std::array<pollfd, 3> fds{};
  for (std::size_t i = 0; i < 2; ++i) fds[i] = {(*streams)[i].readEnd, POLLIN, 0};
  fds[2] = {stopFd, POLLIN, 0};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    for (std::size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      auto& s = (*streams)[i];
      if (n <= 0) {
        finish(s);
        fds[i].fd = -1;
        --open;
        continue;
      }
      pass(s, buf, static_cast<std::size_t>(n));
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    auto& s = (*streams)[i];
    ::fcntl(fds[i].fd, F_SETFL, ::fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
    while (true) {
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pass(s, buf, static_cast<std::size_t>(n));
    }
    finish(s);
  }
}

}  // namespace

std::string stripAnsiColours(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void captureConsoleLine(std::string_view line) {
  if (capturing) return;
  capturing = true;
  try {
    std::string out;
    out.reserve(line.size() + 28);
    appendLogTime(out, Clock::instance().now());
    out += " Console [PRN] ";
    out += stripAnsiColours(line);
    logSink().append(std::move(out));
  } catch (...) {
  }
  capturing = false;
}

void installConsoleCapture() {
  auto& c = state();
  std::lock_guard lock(c.mutex);
  if (c.installed) return;
  std::fflush(stdout);
  std::fflush(stderr);
  const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
  for (std::size_t i = 0; i < 2; ++i) {
    auto& s = c.streams[i];
    int p[2];
    s.target = targets[i];
    s.saved = ::fcntl(targets[i], F_DUPFD_CLOEXEC, 3);
    if (s.saved < 0 || ::pipe2(p, O_CLOEXEC) != 0) {
      // Without a console to pass on to, capturing would swallow the output: leave it alone.
      for (std::size_t k = 0; k <= i; ++k) {
        auto& undo = c.streams[k];
        if (k < i) {
          ::dup2(undo.saved, undo.target);
          ::close(undo.readEnd);
        }
        if (undo.saved >= 0) ::close(undo.saved);
        undo = Stream{};
      }
      return;
    }
    ::dup2(p[1], targets[i]);
    ::close(p[1]);
    s.readEnd = p[0];
  }
  if (::pipe2(c.stop, O_CLOEXEC) != 0) c.stop[0] = c.stop[1] = -1;
  // A pipe would make stdio buffer whole blocks; keep printed lines flowing line by line.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  c.reader = std::thread(readLoop, &c.streams, c.stop[0]);
  c.installed = true;
}

void uninstallConsoleCapture() {
  auto& c = state();
  std::lock_guard lock(c.mutex);
  if (!c.installed) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // Putting the real descriptors back closes the pipes' write ends; the reader drains and ends.
  for (auto& s : c.streams) ::dup2(s.saved, s.target);
  if (c.stop[1] >= 0) {
    [[maybe_unused]] auto n = ::write(c.stop[1], "x", 1);
  }
  c.reader.join();
  for (int& fd : c.stop) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  for (auto& s : c.streams) {
    ::close(s.readEnd);
    ::close(s.saved);
    s = Stream{};
  }
  c.installed = false;
}

int realStdout() {
  auto& c = state();
  std::lock_guard lock(c.mutex);
  return c.installed ? c.streams[0].saved : STDOUT_FILENO;
}

int realStderr() {
  auto& c = state();
  std::lock_guard lock(c.mutex);
  return c.installed ? c.streams[1].saved : STDERR_FILENO;
}

}  // namespace kv
