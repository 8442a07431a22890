#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace kv::payment {

struct RelayMessage {
  nlohmann::ordered_json data;
  std::string origin;
};

// The message a popup's frame hands to `__kvWinRelay`: its first argument when that is an object
// (else an empty one), `data` (absent: null), and as origin `senderOrigin`, the calling frame's
// own origin as the engine knows it. The `origin` member the page wrote is not believed: any page
// could claim another's. Throws when that member is neither a text nor null.
RelayMessage relayMessageFrom(const nlohmann::ordered_json& arguments, const std::string& senderOrigin);

// The script that hands a relayed message to the opener's `window.__kvDeliverMessage`.
std::string deliveryScript(const RelayMessage& message);

}  // namespace kv::payment
