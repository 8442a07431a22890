/*
 * Reads action payloads strictly: absent or null values get a neutral result, and wrong kinds
 * throw a BridgeTypeError naming the kind found.
 */
#include "notifications/ActionPayload.h"

namespace kv::notifications {

Json payloadObject(const bridge::ActionCall& call) {
  const Json& payload = call.message->payload;
  if (payload.is_null()) return Json::object();
  if (!payload.is_object()) {
    throw bridge::BridgeTypeError("Type error: 'payload' must be an object, not " + bridge::jsonTypeName(payload));
  }
  return payload;
}

std::optional<bool> optionalBool(const Json& object, const char* name) {
  auto it = object.find(name);
  // Null counts as absent, so callers cannot tell {"x": null} from {}.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    throw bridge::BridgeTypeError(std::string("Type error: '") + name + "' must be a boolean, not " +
                                  bridge::jsonTypeName(*it));
  }
  return it->get<bool>();
}

}  // namespace kv::notifications
