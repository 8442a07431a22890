/*
 * Checks how settings come about: built-in defaults, overridden by a JSON text that parse reads
 * directly or load takes from a file. Unknown keys and wrong types are refused with SettingsError
 * instead of being skipped, so a misspelt key cannot pass unnoticed.
 */
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/Errors.h"
#include "support/TempDir.h"

using kv::Settings;
using kv::SettingsError;

// The data folder and the TLS certificate have no default and stay unset until a file names them.
TEST(Settings, DefaultsCarryTheBuildsEightEndpointsAndASeed) {
  const auto s = Settings::defaults();
  EXPECT_EQ(s.configEndpoints.size(), 8u);
  EXPECT_FALSE(s.cipherSeed.empty());
  EXPECT_FALSE(s.dataDir.has_value());
  EXPECT_FALSE(s.tlsCertificateFile.has_value());
}

// The second argument of parse is the folder that relative paths start from: data becomes
// /opt/kv/data, while /etc/ca.pem is kept as it is. The seed is not named in the text, so it keeps
// its default.
TEST(Settings, FileOverridesOnlyWhatItNamesAndResolvesRelativePaths) {
  const auto s = Settings::parse(
      R"({"configEndpoints": ["https://127.0.0.1:8443"], "dataDir": "data", "extraCaFile": "/etc/ca.pem",
          "safeRendering": false})",
      "/opt/kv");
  EXPECT_EQ(s.configEndpoints, (std::vector<std::string>{"https://127.0.0.1:8443"}));
  EXPECT_EQ(*s.dataDir, std::filesystem::path("/opt/kv/data"));
  EXPECT_EQ(*s.extraCaFile, std::filesystem::path("/etc/ca.pem"));
  EXPECT_EQ(s.cipherSeed, Settings::defaults().cipherSeed);
  EXPECT_EQ(s.safeRendering, false);
  EXPECT_FALSE(Settings::defaults().safeRendering);
  EXPECT_FALSE(s.devReload);
  EXPECT_TRUE(Settings::parse(R"({"devReload": true})", "/").devReload);
}

// Keys match by exact case, so cipherseed is unknown. The last check on a value can depend on
// another key: a certificate file on its own is refused.
TEST(Settings, BadSettingsAreRejectedWithTheKeyNamed) {
  struct Case {
    const char* json;
    const char* mentions;
  };
  const Case cases[] = {
      {R"({"cipherseed": "x"})", "Unknown setting \"cipherseed\""},
      {R"({"dataDir": 5})", "\"dataDir\" must be a text"},
      {R"({"configEndpoints": "https://a"})", "\"configEndpoints\" must be a list"},
      {R"({"configEndpoints": [1]})", "\"configEndpoints\" must be a list"},
      {R"({"configEndpoints": ["ftp://a"]})", "without http(s) scheme"},
      {R"({"cipherSeed": ""})", "\"cipherSeed\" must not be empty"},
      {R"({"safeRendering": "yes"})", "\"safeRendering\" must be true or false"},
      {R"({"tlsCertificateFile": "/c.pem"})", "must be given together"},
      {R"([1, 2])", "must be a JSON object"},
      {R"({"dataDir": )", "not valid JSON"},
      {R"({"devReload": "yes"})", "\"devReload\" must be true or false"},
  };
  for (const auto& c : cases) {
    try {
      Settings::parse(c.json, "/");
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const SettingsError& e) {
      // Only a part of the message is compared, so the wording around it may change without
      // touching this table.
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.json << " -> " << e.what();
    }
  }
}

TEST(Settings, LoadNamesTheFileItCouldNotUse) {
  kv::test::TempDir dir;
  const auto file = dir.path() / "settings.json";
  // Valid JSON with an unknown key, so the error arises in parsing the content, and load still has
  // to name the file.
  std::ofstream(file) << R"({"bogus": true})";
  try {
    Settings::load(file);
    FAIL();
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos);
  }
  EXPECT_THROW(Settings::load(dir.path() / "missing.json"), SettingsError);
}

TEST(Settings, EnvironmentVariableNamesTheFileWhenNoneIsGiven) {
  kv::test::TempDir dir;
  const auto file = dir.path() / "s.json";
  std::ofstream(file) << R"({"cipherSeed": "from-env"})";
  setenv("KVSHELL_SETTINGS", file.c_str(), 1);
  // Without a path, load turns to the variable set above. It applies to the whole process, so it
  // is removed again before the check.
  const auto s = Settings::load(std::nullopt);
  unsetenv("KVSHELL_SETTINGS");
  EXPECT_EQ(s.cipherSeed, "from-env");
}
