#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace kv::notifications {

// This installation's push token: 128 random bits as 32 hex digits, drawn once and kept as an
// encrypted global record. Needs local storage.
boost::asio::awaitable<std::optional<std::string>> storedDeviceToken();
std::string newDeviceToken();
boost::asio::awaitable<void> storeDeviceToken(std::string token);

}  // namespace kv::notifications
