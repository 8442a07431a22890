/*
 * Checks how a Windows build number is read out of a version text and how it becomes the message
 * shown on a PC whose Windows is too old.
 */
#include <gtest/gtest.h>

#include "shell/ErrorTexts.h"

namespace {

TEST(WindowsBuildGate, BuildNumberOfAVersionText) {
  EXPECT_EQ(kv::windowsBuildOf("Microsoft Windows 10 Pro 10.0 (Build 17763)"), 17763);
  // The first "Build" with digits wins and reading stops at the dot, so this gives 17134, not 9.
  EXPECT_EQ(kv::windowsBuildOf("Windows Build 17134.1 Build 9"), 17134);
  EXPECT_EQ(kv::windowsBuildOf("Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)"), std::nullopt);
  EXPECT_EQ(kv::windowsBuildOf("build 17134"), std::nullopt);
  // A number too large for int is clamped instead of wrapping or throwing.
  EXPECT_EQ(kv::windowsBuildOf("Build 99999999999999999999"), std::numeric_limits<int>::max());
}

TEST(WindowsBuildGate, TextNamesTheBuild) {
  EXPECT_NE(kv::windowsBuildText(14393).find("(version 1607, released in 2016)"), std::string::npos);
  // 17000 matches no named release, so the text falls back to the raw number.
  EXPECT_NE(kv::windowsBuildText(17000).find("(build 17000)"), std::string::npos);
  EXPECT_EQ(kv::windowsBuildText(17134),
            "Your PC is running a very old build of Windows 10 (version 1803, released in 2018).\n\nThe minimum "
            "supported version is Windows 10 1809, released in late 2018 — newer versions include components this "
            "app needs to run.\n\nPlease update Windows and try again.");
}

}  // namespace
