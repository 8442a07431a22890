/*
 * Extracts the build number from a Windows version text and words the message for a build that is
 * too old.
 */
#include "shell/ErrorTexts.h"

#include <limits>
#include <map>
#include <regex>

namespace kv {

std::optional<int> windowsBuildOf(std::string_view versionText) {
  static const std::regex kBuild("Build (\\d+)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(versionText.begin(), versionText.end(), m, kBuild)) return std::nullopt;
  try {
    return std::stoi(m[1].str());
  } catch (const std::out_of_range&) {
    // The group holds digits only, so size is the one way the conversion fails. The largest int
    // makes such a build compare as newer than the minimum.
    return std::numeric_limits<int>::max();
  }
}

std::string windowsBuildText(int build) {
  static const std::map<int, const char*> kNames = {
      {10240, "version 1507, released in 2015"}, {10586, "version 1511, released in 2015"},
      {14393, "version 1607, released in 2016"}, {15063, "version 1703, released in 2017"},
      {16299, "version 1709, released in 2017"}, {17134, "version 1803, released in 2018"},
  };
  const auto it = kNames.find(build);
  // 17134 reads as "version 1803, released in 2018"; a build outside the table, such as 17000,
  // reads as "build 17000".
  const std::string name = it != kNames.end() ? it->second : "build " + std::to_string(build);
  return "Your PC is running a very old build of Windows 10 (" + name +
         ").\n\nThe minimum supported version is Windows 10 1809, released in late 2018 — newer versions include "
         "components this app needs to run.\n\nPlease update Windows and try again.";
}

}  // namespace kv
