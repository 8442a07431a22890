/*
 * Builds the program's settings in layers: compiled constants first, then the members of a JSON
 * file applied over them. load() picks the file, reads it whole and hands the text to parse(),
 * which works on its own copy of the defaults, so a bad file ends in a SettingsError and no
 * half-applied result. The process-wide instance is a function-local static that setCurrent()
 * assigns whole. Nothing locks it, so it has to be set before other threads read it.
 */
#include "core/Settings.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/BuildConfig.h"
#include "core/Errors.h"
#include "core/InstallLayout.h"

namespace kv {

namespace {

// Empty pieces are dropped: "a;;b;" gives "a" and "b", and an empty text gives an empty list.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ';')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// The first match wins: what installedFolder() finds, then kAssetsDir if it holds
// app_variant.json, then kSourceAssetsDir, which is returned without a check.
fs::path defaultAssetsDir() {
  if (auto beside = installedFolder(build::kInstallAssetsDir, "app_variant.json")) return *beside;
  fs::path installed = build::kAssetsDir;
  std::error_code ec;
  if (fs::exists(installed / "app_variant.json", ec)) return installed;
  return build::kSourceAssetsDir;
}

std::string requireString(const nlohmann::json& value, const std::string& key) {
  if (!value.is_string()) throw SettingsError("Setting \"" + key + "\" must be a text");
  return value.get<std::string>();
}

// The empty check must come before the join, because baseDir / "" would name the folder itself.
// With baseDir /etc/kv, "certs/a.pem" becomes /etc/kv/certs/a.pem, while /srv/a.pem stays as it
// is.
fs::path requirePath(const nlohmann::json& value, const std::string& key, const fs::path& baseDir) {
  fs::path p = requireString(value, key);
  if (p.empty()) throw SettingsError("Setting \"" + key + "\" must not be empty");
  return p.is_absolute() ? p : baseDir / p;
}

// Filled from the defaults at first use, so current() also works before setCurrent() has run.
Settings& currentSettings() {
  static Settings s = Settings::defaults();
  return s;
}

}  // namespace

Settings Settings::defaults() {
  Settings s;
  s.configEndpoints = splitList(build::kConfigEndpoints);
  s.cipherSeed = build::kCipherSeed;
  s.assetsDir = defaultAssetsDir();
  return s;
}

Settings Settings::parse(const std::string& jsonText, const fs::path& baseDir, Settings s) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(jsonText);
  } catch (const nlohmann::json::parse_error& e) {
    throw SettingsError(std::string("Settings are not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) throw SettingsError("Settings must be a JSON object");

  for (auto& [key, value] : doc.items()) {
    if (key == "configEndpoints") {
      if (!value.is_array()) throw SettingsError("Setting \"configEndpoints\" must be a list of texts");
      std::vector<std::string> list;
      for (auto& item : value) {
        if (!item.is_string()) throw SettingsError("Setting \"configEndpoints\" must be a list of texts");
        auto text = item.get<std::string>();
        if (text.rfind("https://", 0) != 0 && text.rfind("http://", 0) != 0) {
          throw SettingsError("Setting \"configEndpoints\" holds an address without http(s) scheme: " + text);
        }
        list.push_back(std::move(text));
      }
      // The list replaces the base's endpoints instead of adding to them, so an empty array leaves
      // none.
      s.configEndpoints = std::move(list);
    } else if (key == "cipherSeed") {
      s.cipherSeed = requireString(value, key);
      if (s.cipherSeed.empty()) throw SettingsError("Setting \"cipherSeed\" must not be empty");
    } else if (key == "tlsCertificateFile") {
      s.tlsCertificateFile = requirePath(value, key, baseDir);
    } else if (key == "tlsPrivateKeyFile") {
      s.tlsPrivateKeyFile = requirePath(value, key, baseDir);
    } else if (key == "extraCaFile") {
      s.extraCaFile = requirePath(value, key, baseDir);
    } else if (key == "dataDir") {
      s.dataDir = requirePath(value, key, baseDir);
    } else if (key == "tempDir") {
      s.tempDir = requirePath(value, key, baseDir);
    } else if (key == "assetsDir") {
      s.assetsDir = requirePath(value, key, baseDir);
    } else if (key == "pushBroker") {
      s.pushBroker = requireString(value, key);
      if (s.pushBroker->rfind("mqtts://", 0) != 0)
        throw SettingsError("Setting \"pushBroker\" must start with mqtts://");
    } else if (key == "safeRendering") {
      if (!value.is_boolean()) throw SettingsError("Setting \"safeRendering\" must be true or false");
      s.safeRendering = value.get<bool>();
    } else if (key == "devReload") {
      if (!value.is_boolean()) throw SettingsError("Setting \"devReload\" must be true or false");
      s.devReload = value.get<bool>();
    } else {
      // A misspelt key fails here instead of silently leaving the default in force.
      throw SettingsError("Unknown setting \"" + key + "\"");
    }
  }
  // Checked after the loop because members come in no fixed order, and because one of the pair may
  // already be set in the base.
  if (s.tlsCertificateFile.has_value() != s.tlsPrivateKeyFile.has_value()) {
    throw SettingsError("Settings \"tlsCertificateFile\" and \"tlsPrivateKeyFile\" must be given together");
  }
  return s;
}

Settings Settings::load(const std::optional<fs::path>& file) {
  std::optional<fs::path> path = file;
  if (!path) {
    // A variable set to an empty text counts as unset.
    if (const char* env = std::getenv("KVSHELL_SETTINGS"); env && *env) path = fs::path(env);
  }
  if (!path) return defaults();
  std::ifstream in(*path, std::ios::binary);
  if (!in) throw SettingsError("Cannot read settings file " + path->string());
  std::ostringstream text;
  text << in.rdbuf();
  try {
    // Relative paths in the file resolve against its own folder, not the working directory.
    // absolute() is needed because a bare "kv.json" has an empty parent path.
    return parse(text.str(), fs::absolute(*path).parent_path());
  } catch (const SettingsError& e) {
    throw SettingsError(path->string() + ": " + e.what());
  }
}

const Settings& Settings::current() {
  return currentSettings();
}

void Settings::setCurrent(Settings s) {
  currentSettings() = std::move(s);
}

}  // namespace kv
