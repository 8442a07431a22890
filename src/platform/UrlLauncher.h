#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

namespace kv::platform {

// How an address is opened. A desktop has no in-app browser: every mode ends in the default
// handler of the address, but the in-app modes accept only http and https.
enum class LaunchMode { externalApplication, inAppBrowserView, inAppWebView, platformDefault };

// Opens addresses outside the shell (the desktop's default handler for their scheme).
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // True when a handler took the address, false when none did. Throws an argument error
  // (kv::Error) for an address the mode cannot open.
  virtual boost::asio::awaitable<bool> launch(std::string url, LaunchMode mode) = 0;
};

}  // namespace kv::platform
