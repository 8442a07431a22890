/*
 * Checks that the environment built for launched programs undoes changes the shell made for
 * itself: recorded names get the session's value back or vanish, and other entries pass through
 * unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/LaunchEnvironment.h"

namespace kv::platform {
namespace {

TEST(LaunchEnvironment, LaunchedProgramsGetTheSessionsValuesOfWhatTheShellSetForItself) {
  keepFromLaunchedPrograms("KV_TEST_SET_BY_SHELL", std::nullopt);         // the session had none
  keepFromLaunchedPrograms("KV_TEST_CHANGED_BY_SHELL", "session:value");  // the session's value
  keepFromLaunchedPrograms("KV_TEST_CHANGED_BY_SHELL", "shell:value");    // a later one is ours: ignored

  char set[] = "KV_TEST_SET_BY_SHELL=kv-extra-ca";
  char changed[] = "KV_TEST_CHANGED_BY_SHELL=/opt/module:session:value";
  char home[] = "HOME=/home/user";
  // This name merely begins with a recorded one; matching by prefix instead of the whole name
  // would drop it.
  char prefix[] = "KV_TEST_SET_BY_SHELL_NOT=kept";
  char odd[] = "NO_EQUALS_SIGN";
  // The list ends with a null pointer, as environ does.
  char* current[] = {set, home, changed, prefix, odd, nullptr};

  auto env = launchedProgramEnvironment(current);
  // Sorted because the order of the entries is not part of the check.
  std::ranges::sort(env);
  EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/user", "KV_TEST_CHANGED_BY_SHELL=session:value",
                                           "KV_TEST_SET_BY_SHELL_NOT=kept", "NO_EQUALS_SIGN"}));
}

}  // namespace
}  // namespace kv::platform
