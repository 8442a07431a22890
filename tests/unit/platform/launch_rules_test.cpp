/*
 * Checks which addresses may be opened in which launch mode, and how the scheme that decides it is
 * read. The in-app modes take http and https only, while the other two modes tested also pass
 * mailto.
 */
#include <gtest/gtest.h>

#include "platform/LaunchRules.h"

namespace kv::platform {
namespace {

TEST(LaunchRules, InAppModesOpenOnlyHttpAndHttps) {
  struct Case {
    const char* url;
    LaunchMode mode;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"https://example.org/a", LaunchMode::inAppWebView, true},
      {"HTTP://example.org", LaunchMode::inAppBrowserView, true},
      {"mailto:someone@example.org", LaunchMode::inAppWebView, false},
      {"mailto:someone@example.org", LaunchMode::inAppBrowserView, false},
      {"file:///etc/passwd", LaunchMode::inAppWebView, false},
      {"/relative/https://x", LaunchMode::inAppWebView, false},
      {"httpsx://example.org", LaunchMode::inAppWebView, false},
      {"mailto:someone@example.org", LaunchMode::externalApplication, true},
      {"mailto:someone@example.org", LaunchMode::platformDefault, true},
      {"tel:+123", LaunchMode::externalApplication, true},
  };
  for (const auto& c : cases) {
    if (c.allowed) {
      EXPECT_NO_THROW(requireLaunchable(c.url, c.mode)) << c.url;
    } else {
      // A refusal is a LaunchArgumentError; another exception type would fail here.
      EXPECT_THROW(requireLaunchable(c.url, c.mode), LaunchArgumentError) << c.url;
    }
  }
}

// The scheme comes back in lower case, and an empty string means there is none. It must start with
// a letter, so 1http gives nothing, while a plus sign later on is fine.
TEST(LaunchRules, SchemeOfAnAddress) {
  EXPECT_EQ(uriScheme("HTTPS://x"), "https");
  EXPECT_EQ(uriScheme("web+app:x"), "web+app");
  EXPECT_EQ(uriScheme("//host/path"), "");
  EXPECT_EQ(uriScheme("1http:x"), "");
  EXPECT_EQ(uriScheme("no scheme"), "");
}

}  // namespace
}  // namespace kv::platform
