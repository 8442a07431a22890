#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace kv::payment {

struct RelayMessage {
  nlohmann::ordered_json data;
  std::string origin;
};

// The message a popup hands to `__kvWinRelay`: its first argument when that is an object (else an
// empty one), `data` (absent: null) and `origin` (absent or null: ""). Throws when `origin` is
// neither a text nor null.
RelayMessage relayMessageFrom(const nlohmann::ordered_json& arguments);

// The script that hands a relayed message to the opener's `window.__kvDeliverMessage`.
std::string deliveryScript(const RelayMessage& message);

}  // namespace kv::payment
