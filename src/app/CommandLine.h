#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct ShellOptions {
  std::optional<std::filesystem::path> settingsFile;
  bool logToStderr = false;
  bool help = false;
  bool version = false;
  bool service = false;  // started by D-Bus activation
};

// Parses kvshell's arguments; throws kv::Error with a clear text for unknown or incomplete ones.
ShellOptions parseShellOptions(const std::vector<std::string>& args);

extern const char* const kShellUsage;

}  // namespace kv
