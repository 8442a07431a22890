#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeMessage.h"
#include "bridge/PayloadMembers.h"

namespace kv::bridge {

// The payload as an object payload: an object, or null read as the empty object. Any other
// JSON type is a BridgeTypeError.
const Json& objectPayload(const BridgeMessage& message);

// Its members are read with the readers of PayloadMembers.h.

// "[" + texts joined by ", " + "]".
std::string listText(const std::vector<std::string>& texts);

}  // namespace kv::bridge
