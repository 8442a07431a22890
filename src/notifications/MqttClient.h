#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Clock.h"
#include "core/Errors.h"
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

// Thrown by requests that did not reach the broker because no connection was up, or that were
// not acknowledged before the connection went down.
class MqttNotConnected : public Error {
 public:
  using Error::Error;
};

// One MQTT 5 connection over TLS, run by libmosquitto on a thread of its own; everything it
// reports is posted to the core loop. It reconnects with back-off (1 s doubling to 60 s) until it
// is destroyed: after the first connection, or from the first attempt on when started with start().
class MqttClient {
 public:
  struct Events {
    // A message arrived (QoS 1: at least once).
    std::function<void(std::string topic, std::string payload)> message;
    // The broker accepted a connection after the first one (connect()), or any connection
    // (start()); `sessionPresent` tells whether it kept the session.
    std::function<void(bool sessionPresent)> connected;
    // An attempt failed: the network's reason, or the broker's refusal (`refused`, a wrong login).
    std::function<void(std::string reason, bool refused)> failed;
  };

  // Connects and waits for the broker's answer; throws kv::Error with the network's or the
  // broker's reason.
  static boost::asio::awaitable<std::unique_ptr<MqttClient>> connect(MqttSettings settings, Events events);
  // Starts connecting on `core` and returns at once; requests fail with MqttNotConnected until a
  // connection is up.
  static std::unique_ptr<MqttClient> start(MqttSettings settings, Events events, boost::asio::any_io_executor core);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Each completes on the broker's acknowledgement and throws when it refuses, or
  // MqttNotConnected when there is no connection or it is lost first.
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
