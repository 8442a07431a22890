/*
 * Reads a message's payload as an object and formats text lists.
 */
#include "bridge/ObjectPayload.h"

namespace kv::bridge {

const Json& objectPayload(const BridgeMessage& message) {
  // Static, so the returned reference outlives the call.
  static const Json empty = Json::object();
  if (message.payload.is_null()) return empty;
  if (!message.payload.is_object()) {
    throw BridgeTypeError("Type error: the payload must be an object, not " + jsonTypeName(message.payload));
  }
  return message.payload;
}

std::string listText(const std::vector<std::string>& texts) {
  std::string out = "[";
  // "a" and "b" give "[a, b]"; no texts give "[]".
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
  return out + "]";
}

}  // namespace kv::bridge
