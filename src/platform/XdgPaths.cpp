/*
 * Resolves the per-user folders for data, state and temporary files. An explicit setting wins,
 * then the environment variable, then a default. The temporary folder is also created and checked,
 * since its parent may be shared with other users.
 */
#include "platform/XdgPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Errors.h"

namespace kv::platform {

namespace {
// Unset, empty and relative values all give nothing, so callers have a single fallback case.
std::optional<std::filesystem::path> envPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
  return p;
}

std::optional<std::filesystem::path> homeDir() {
  if (auto h = envPath("HOME")) return h;
  // Without a usable HOME, the user database entry of the real user id supplies the folder.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> xdgUserDir(const char* variable, const std::filesystem::path& underHome) {
  if (auto xdg = envPath(variable)) return xdg;
  if (auto home = homeDir()) return *home / underHome;
  return std::nullopt;
}

std::filesystem::path XdgPaths::applicationSupportDir() {
  if (settings_.dataDir) return *settings_.dataDir;
  if (auto data = xdgUserDir("XDG_DATA_HOME", ".local/share")) return *data / "kvshell";
  throw Error("Cannot resolve the application-support folder: neither XDG_DATA_HOME nor HOME is set");
}

// A configured folder is returned as it is, with no creation or check here. Otherwise user id 1000
// without TMPDIR gets /tmp/kvshell-1000.
std::optional<std::filesystem::path> XdgPaths::temporaryDir() {
  if (settings_.tempDir) return settings_.tempDir;
  const auto base = envPath("TMPDIR").value_or(std::filesystem::path("/tmp"));
  return privateFolderIn(base, "kvshell-" + std::to_string(::getuid()));
}

std::filesystem::path privateFolderIn(const std::filesystem::path& base, const std::string& name) {
  const auto folder = base / name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error("Cannot create the temporary folder " + folder.string() + ": " + std::strerror(errno));
  }
  // It may have been there before, made by anyone who can write to the shared folder.
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused even when it points to a folder
  // of this user.
  if (::lstat(folder.c_str(), &st) != 0) {
    throw Error("Cannot read the temporary folder " + folder.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw Error("The temporary folder " + folder.string() + " is not a folder of this user");
  }
  // The mask picks the group and other bits: mode 0755 leaves 055 and is tightened, 0700 leaves 0
  // and skips chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    throw Error("Cannot make the temporary folder " + folder.string() + " private: " + std::strerror(errno));
  }
  return folder;
}

}  // namespace kv::platform
