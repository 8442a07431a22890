#pragma once
#include <string>

#include "core/Settings.h"
#include "platform/Paths.h"

namespace kv::platform {

// An XDG base directory: $`variable` when absolute, else `underHome` below the home folder.
std::optional<std::filesystem::path> xdgUserDir(const char* variable, const std::filesystem::path& underHome);

// Folders from the settings, else from the XDG base directories: $XDG_DATA_HOME/kvshell
// (~/.local/share/kvshell), and a private folder "kvshell-<uid>" in $TMPDIR (/tmp), since that
// one is shared with every user.
class XdgPaths : public Paths {
 public:
  explicit XdgPaths(const Settings& settings) : settings_(settings) {}
  std::filesystem::path applicationSupportDir() override;
  std::optional<std::filesystem::path> temporaryDir() override;

 private:
  const Settings& settings_;
};

// `base`/`name` as a folder only this user can enter: created with mode 0700, or, when it exists,
// checked to be a real folder owned by this user and made 0700. Throws kv::Error otherwise.
std::filesystem::path privateFolderIn(const std::filesystem::path& base, const std::string& name);

}  // namespace kv::platform
