/*
 * Names the channels and methods of the native host and the interface through which they are
 * invoked, with the outcome returned as a value.
 */
#pragma once
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kv::platform {

// The native host's named method channels and their methods.
inline constexpr std::string_view kWindowChannel = "window_channel";
inline constexpr std::string_view kSetFullscreen = "setFullscreen";  // boolean: enter or leave
inline constexpr std::string_view kWakelockChannel = "wakelock_channel";
inline constexpr std::string_view kEnableWakelock = "enableWakelock";
inline constexpr std::string_view kDisableWakelock = "disableWakelock";

// A default-made result is a success with a null value, so the other two outcomes need kind set
// explicitly.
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
  // The channel and method are taken by reference: their strings must live until the awaitable has
  // finished.
  virtual boost::asio::awaitable<ChannelResult> invoke(const std::string& channel, const std::string& method,
                                                       nlohmann::json arguments) = 0;
};

}  // namespace kv::platform
