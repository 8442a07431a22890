#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace kv::payment {

// The payment web view's user-agent override, worked out once per process. This desktop has none
// (absent: the engine's default), but the answer still arrives asynchronously, as callers expect.
boost::asio::awaitable<std::optional<std::string>> userAgentOverride();

}  // namespace kv::payment
