#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/ConsoleCapture.h"
#include "logging/LogSink.h"

namespace {

TEST(ConsoleCapture, StripsColourSequencesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[32mgreen\x1b[0m", "green"},
      {"\x1b[1;31mbold red\x1b[m", "bold red"},
      {"\x1b[2Kclear line", "\x1b[2Kclear line"},  // not a colour
      {"tail \x1b[", "tail \x1b["},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kv::stripAnsiColours(in), out);
}

TEST(ConsoleCapture, PrintedLinesReachTheSinkAndTheRealConsole) {
  kv::MemoryLogSink sink;
  kv::setLogSink(&sink);
  // The real console of this test is a pipe we read back.
  int console[2];
  ASSERT_EQ(pipe(console), 0);
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(console[1], STDOUT_FILENO);
  dup2(console[1], STDERR_FILENO);
  close(console[1]);

  kv::installConsoleCapture();
  kv::installConsoleCapture();  // idempotent
  std::printf("\x1b[32mready\x1b[0m\n");
  std::fflush(stdout);
  std::fprintf(stderr, "warning: one\r\nwarn");
  const std::string echo = "not captured\n";
  [[maybe_unused]] auto n = write(kv::realStdout(), echo.data(), echo.size());
  kv::uninstallConsoleCapture();

  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  std::string passed;
  char buf[256];
  for (ssize_t r; (r = read(console[0], buf, sizeof buf)) > 0;) passed.append(buf, static_cast<std::size_t>(r));
  close(console[0]);
  kv::setLogSink(nullptr);

  // stdout and stderr are separate pipes, read apart: lines of the two may come in either order
  // (and in different milliseconds), so compare them without their times, sorted.
  std::vector<std::string> lines;
  for (const auto& line : sink.lines()) lines.push_back(line.substr(12));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{" Console [PRN] ready", " Console [PRN] warn", " Console [PRN] warning: one"}));
  for (const char* part : {"\x1b[32mready\x1b[0m\n", "warning: one\r\nwarn", "not captured\n"}) {
    EXPECT_NE(passed.find(part), std::string::npos) << part;
  }
}

}  // namespace
