/*
 * Reads an address's scheme and uses it to refuse what an in-app launch mode cannot open.
 */
#include "platform/LaunchRules.h"

#include <cctype>

namespace kv::platform {

std::string uriScheme(std::string_view url) {
  std::string scheme;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ':') return scheme;
    // The first character must be a letter; digits and "+", "-", "." may follow. "HTTPS:" gives
    // "https", while "a/b:c" stops at the slash and gives an empty text.
    const bool ok = std::isalpha(u) || (!scheme.empty() && (std::isdigit(u) || c == '+' || c == '-' || c == '.'));
    if (!ok) break;
    scheme += static_cast<char>(std::tolower(u));
  }
  return {};
}

void requireLaunchable(std::string_view url, LaunchMode mode) {
  // Other modes accept an address of whatever scheme.
  if (mode != LaunchMode::inAppBrowserView && mode != LaunchMode::inAppWebView) return;
  const auto scheme = uriScheme(url);
  if (scheme != "http" && scheme != "https") {
    throw LaunchArgumentError("Invalid argument: an in-app mode opens only http and https addresses, not " +
                              (scheme.empty() ? std::string("a relative address") : scheme + ":"));
  }
}

}  // namespace kv::platform
