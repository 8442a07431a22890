#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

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
  // Whether the desktop's file layer serves addresses of this lower-case scheme: launching one
  // then opens a file of this machine or a network share with the default application of its
  // type, rather than handing the address to an application.
  virtual bool servesFiles(std::string_view scheme) const = 0;
};

}  // namespace kv::platform
