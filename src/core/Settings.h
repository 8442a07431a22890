#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

namespace fs = std::filesystem;

// The build settings: compiled defaults, overridden by a JSON settings file.
struct Settings {
  std::vector<std::string> configEndpoints;
  std::string cipherSeed;
  std::optional<fs::path> tlsCertificateFile;
  std::optional<fs::path> tlsPrivateKeyFile;
  std::optional<fs::path> extraCaFile;
  std::optional<fs::path> dataDir;
  std::optional<fs::path> tempDir;
  fs::path assetsDir;
  std::optional<std::string> pushBroker;  // "mqtts://host[:port]"; no push messaging without it
  // true: always the safe rendering settings; false: never; unset: only after a failed start.
  std::optional<bool> safeRendering;
  // For `kvctl dev`: SIGUSR2 re-fetches the bundles and reloads the page; SDK files are served
  // without a cache lifetime so that a reload shows the new ones.
  bool devReload = false;

  static Settings defaults();

  // Applies the members of a JSON settings text over `base`. Relative paths are taken relative
  // to `baseDir`. Throws SettingsError naming the key for unknown keys and wrong types.
  static Settings parse(const std::string& jsonText, const fs::path& baseDir, Settings base = defaults());

  // The defaults overridden by `file`, or by the file named in KVSHELL_SETTINGS when `file` is
  // empty. Throws SettingsError when the file cannot be read or used.
  static Settings load(const std::optional<fs::path>& file);

  // The process's settings; set once at start by the program's main.
  static const Settings& current();
  static void setCurrent(Settings s);
};

}  // namespace kv
