#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeMessage.h"

namespace kv::bridge {

// The payload as an object payload: an object, or null read as the empty object. Any other
// JSON type is a BridgeTypeError.
const Json& objectPayload(const BridgeMessage& message);

// Members of an object payload: none when absent or null, BridgeTypeError for another type.
std::optional<bool> optionalBool(const Json& object, const char* name);
std::optional<std::vector<std::string>> optionalTextList(const Json& object, const char* name);

// "[" + texts joined by ", " + "]".
std::string listText(const std::vector<std::string>& texts);

}  // namespace kv::bridge
