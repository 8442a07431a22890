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

// Opens the link's application address outside the shell, else its browser fallback, else the
// store page of its package. Failures are logged, never thrown.
boost::asio::awaitable<void> openIntentLink(std::string address);

}  // namespace kv::payment
