#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Clock.h"
#include "notifications/BrokerAddress.h"

namespace kv::notifications {

struct MqttSettings {
  BrokerAddress broker;
  std::string clientId;
  // Keeps the broker's session (subscriptions and queued QoS 1 messages) while disconnected.
  bool persistentSession = false;
  std::optional<std::string> user;
  std::optional<std::string> password;
  // Trusted besides the system's CAs.
  std::optional<std::filesystem::path> extraCaFile;
  Duration connectLimit = std::chrono::seconds(15);
};

// One MQTT 5 connection over TLS, run by libmosquitto on a thread of its own; everything it
// reports is posted to the core loop. After the first connection it reconnects with back-off
// (1 s doubling to 60 s) until it is destroyed.
class MqttClient {
 public:
  struct Events {
    // A message arrived (QoS 1: at least once).
    std::function<void(std::string topic, std::string payload)> message;
    // A reconnection was accepted; `sessionPresent` tells whether the broker kept the session.
    std::function<void(bool sessionPresent)> reconnected;
  };

  // Connects and waits for the broker's answer; throws kv::Error with the network's or the
  // broker's reason.
  static boost::asio::awaitable<std::unique_ptr<MqttClient>> connect(MqttSettings settings, Events events);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Each completes on the broker's acknowledgement and throws when it refuses or the connection
  // is lost first.
  boost::asio::awaitable<void> subscribe(std::string topic);
  boost::asio::awaitable<void> unsubscribe(std::string topic);
  boost::asio::awaitable<void> publish(std::string topic, std::string payload,
                                       std::optional<std::uint32_t> expirySeconds);

  struct State;

 private:
  explicit MqttClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kv::notifications
