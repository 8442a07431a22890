#pragma once
#include <string>

namespace kv::notifications {

// A broker as `pushBroker` names it: "mqtts://host[:port]" (TLS, port 8883 by default). Plain
// MQTT is refused: the page's apiKey is the password.
struct BrokerAddress {
  std::string host;
  int port = 8883;
};

// Throws kv::Error naming what is wrong with `url`.
BrokerAddress parseBrokerAddress(const std::string& url);

}  // namespace kv::notifications
