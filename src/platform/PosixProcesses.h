#pragma once
#include "platform/Processes.h"

namespace kv::platform {

// Processes through posix_spawn: children get a clean signal state and only the descriptors meant
// for them (standard streams); pipes and exits are watched on the calling loop.
class PosixProcesses : public Processes {
 public:
  // Longest standard output or error that run() collects; a program that writes more is stopped.
  static constexpr std::size_t kOutputLimit = 64 * 1024 * 1024;

  int spawnDetached(const std::string& executable, const std::vector<std::string>& args) override;
  boost::asio::awaitable<CommandOutput> run(std::string program, std::vector<std::string> args) override;
  void exitProcess(int code) override;
};

}  // namespace kv::platform
