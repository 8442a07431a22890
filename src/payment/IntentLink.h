#pragma once
#include <boost/asio/awaitable.hpp>
#include <map>
#include <string>
#include <string_view>

namespace kv::payment {

// An intent link: "intent://" + target + "#Intent;" + key=value pairs separated by ";".
struct IntentLink {
  std::string target;
  std::map<std::string, std::string> extras;
};

IntentLink parseIntentLink(std::string_view address);

// Whether an intent's application address of this scheme may be launched. A gateway's page is
// foreign content, so nothing that opens files may leave it: refused are the file systems and
// shares a desktop opens as files (file:, smb:, sftp:, trash:, ...; a fixed list, plus any scheme
// the launcher says its file layer serves), help and manual viewers, inline content (data:,
// javascript:, ...) and anything that is not a well-formed scheme. Web addresses (http, https)
// are always allowed.
bool mayLaunchIntentScheme(std::string_view scheme);

// Whether a browser fallback address may be launched: http and https only.
bool mayLaunchFallback(std::string_view address);

// Opens the link's application address outside the shell, else its browser fallback, else the
// store page of its package, each only when the rules above allow it. Failures are logged, never
// thrown.
boost::asio::awaitable<void> openIntentLink(std::string address);

}  // namespace kv::payment
