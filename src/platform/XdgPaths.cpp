#include "platform/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/Errors.h"

namespace kv::platform {

namespace {
std::optional<std::filesystem::path> envPath(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
  return p;
}

std::optional<std::filesystem::path> homeDir() {
  if (auto h = envPath("HOME")) return h;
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

std::optional<std::filesystem::path> XdgPaths::temporaryDir() {
  if (settings_.tempDir) return settings_.tempDir;
  if (auto tmp = envPath("TMPDIR")) return tmp;
  return std::filesystem::path("/tmp");
}

}  // namespace kv::platform
