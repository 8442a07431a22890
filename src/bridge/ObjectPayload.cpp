#include "bridge/ObjectPayload.h"

namespace kv::bridge {

const Json& objectPayload(const BridgeMessage& message) {
  static const Json empty = Json::object();
  if (message.payload.is_null()) return empty;
  if (!message.payload.is_object()) {
    throw BridgeTypeError("Type error: the payload must be an object, not " + jsonTypeName(message.payload));
  }
  return message.payload;
}

std::optional<bool> optionalBool(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    throw BridgeTypeError(std::string("Type error: '") + name + "' must be a boolean, not " + jsonTypeName(*it));
  }
  return it->get<bool>();
}

std::optional<std::vector<std::string>> optionalTextList(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  const auto wrong = [&](const Json& value) {
    return BridgeTypeError(std::string("Type error: '") + name + "' must be a list of strings, not " +
                           jsonTypeName(value));
  };
  if (!it->is_array()) throw wrong(*it);
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) throw wrong(item);
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string listText(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
  return out + "]";
}

}  // namespace kv::bridge
