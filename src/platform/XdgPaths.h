#pragma once
#include "core/Settings.h"
#include "platform/Paths.h"

namespace kv::platform {

// An XDG base directory: $`variable` when absolute, else `underHome` below the home folder.
std::optional<std::filesystem::path> xdgUserDir(const char* variable, const std::filesystem::path& underHome);

// Folders from the settings, else from the XDG base directories: $XDG_DATA_HOME/kvshell
// (~/.local/share/kvshell) and $TMPDIR (/tmp).
class XdgPaths : public Paths {
 public:
  explicit XdgPaths(const Settings& settings) : settings_(settings) {}
  std::filesystem::path applicationSupportDir() override;
  std::optional<std::filesystem::path> temporaryDir() override;

 private:
  const Settings& settings_;
};

}  // namespace kv::platform
