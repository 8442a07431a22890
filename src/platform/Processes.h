#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

namespace kv::platform {

// What a program that ran to its end left: its exit code (the negated signal number when a
// signal ended it) and its standard output and error as UTF-8 text (malformed bytes replaced).
struct CommandOutput {
  int exitCode = 0;
  std::string standardOutput;
  std::string standardError;
};

// Starting programs and ending this one. No child inherits the shell's open descriptors.
class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `executable` with `args` in a session of its own, its standard streams on the null
  // device; it is not waited for and outlives the shell. Gives its process id; throws kv::Error
  // when it cannot be started.
  virtual int spawnDetached(const std::string& executable, const std::vector<std::string>& args) = 0;
  // Runs `program` (looked up in PATH when it has no "/") with `args`, directly and not through
  // a shell, and completes when it has ended, without blocking the calling loop. Throws kv::Error
  // when it cannot be started.
  virtual boost::asio::awaitable<CommandOutput> run(std::string program, std::vector<std::string> args) = 0;
  // Ends this process at once with `code`, without any shut-down step.
  virtual void exitProcess(int code) = 0;
};

}  // namespace kv::platform
