#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Texts the root screen shows on its error screen.
inline constexpr const char* kRestartErrorText =
    "The app could not be loaded.\n\nPlease restart the app. If the issue persists, contact support.";
inline constexpr const char* kConnectionErrorText =
    "The app could not be loaded.\n\nPlease check your internet connection and try again. If the issue persists, "
    "contact support.";

// The lowest Windows build the shell runs on; older builds are refused at boot.
inline constexpr int kMinimumWindowsBuild = 17763;

// The build number of an operating-system version text ("... Build 17134 ..."), if it names one.
std::optional<int> windowsBuildOf(std::string_view versionText);

// The error text for a Windows build older than the minimum.
std::string windowsBuildText(int build);

}  // namespace kv
