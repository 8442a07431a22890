#pragma once
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace kv::platform {

// The native host's named method channels ("window_channel", "wakelock_channel").
struct ChannelResult {
  enum class Kind { success, platformError, notImplemented };
  Kind kind = Kind::success;
  nlohmann::json value;
  std::string code;
  std::string message;
};

class HostChannels {
 public:
  virtual ~HostChannels() = default;
  virtual boost::asio::awaitable<ChannelResult> invoke(const std::string& channel, const std::string& method,
                                                       nlohmann::json arguments) = 0;
};

}  // namespace kv::platform
