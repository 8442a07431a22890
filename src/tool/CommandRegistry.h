#pragma once
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::tool {

using Args = std::vector<std::string>;

// One kvctl command. `run` returns the exit code: 0 success, 1 failure, 2 bad usage. It may throw;
// main prints the error's text and exits with 1 (UsageError: 2).
struct Command {
  std::string summary;
  std::string usage;  // full help text, starting with the usage line
  std::function<int(const Args&)> run;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::map<std::string, Command>& commandRegistry();

// Declared at namespace scope in a command's file: `static const CommandRegistration r{"name", {...}};`
struct CommandRegistration {
  CommandRegistration(const std::string& name, Command command);
};

}  // namespace kv::tool
