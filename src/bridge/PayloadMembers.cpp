/*
 * Reads typed values out of a call's JSON. The readers share one lookup that treats null like an
 * absent member and one function that throws the type error, so a caller sees a value, nothing, or
 * an exception.
 */
#include "bridge/PayloadMembers.h"

#include "bridge/BridgeMessage.h"

namespace kv::bridge {
namespace {

const Json* present(const Json& object, const char* name) {
  auto it = object.find(name);
  // Points into the given object, so it is valid only while that object lives unchanged.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void wrongType(const char* name, const char* expected, const Json& value) {
  throw BridgeTypeError(std::string("Type error: '") + name + "' must be " + expected + ", not " + jsonTypeName(value));
}

}  // namespace

const Json& objectPayload(const Json& call) {
  static const Json empty = Json::object();
  const Json* payload = present(call, "payload");
  if (!payload) return empty;
  if (!payload->is_object()) wrongType("payload", "an object", *payload);
  // A reference into the call, not a copy: the call must outlive its use.
  return *payload;
}

std::optional<std::string> textPayload(const Json& call) {
  const Json* payload = present(call, "payload");
  if (!payload) return std::nullopt;
  if (!payload->is_string()) wrongType("payload", "a string", *payload);
  return payload->get<std::string>();
}

std::optional<bool> optionalBool(const Json& object, const char* name) {
  const Json* value = present(object, name);
  if (!value) return std::nullopt;
  // Nothing is converted: 1 or "true" throws.
  if (!value->is_boolean()) wrongType(name, "a boolean", *value);
  return value->get<bool>();
}

std::optional<double> optionalNumber(const Json& object, const char* name) {
  const Json* value = present(object, name);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(name, "a number", *value);
  // Integers are accepted too, but beyond 2^53 the double may be rounded.
  return value->get<double>();
}

std::optional<Json> optionalObject(const Json& object, const char* name) {
  const Json* value = present(object, name);
  if (!value) return std::nullopt;
  if (!value->is_object()) wrongType(name, "an object", *value);
  return *value;
}

std::optional<std::vector<std::string>> optionalTextList(const Json& object, const char* name) {
  const Json* value = present(object, name);
  if (!value) return std::nullopt;
  if (!value->is_array()) wrongType(name, "a list", *value);
  std::vector<std::string> out;
  for (const auto& element : *value) {
    // One bad element, null included, rejects the whole list; the message names the list and the
    // element's type.
    if (!element.is_string()) wrongType(name, "a list of strings", element);
    out.push_back(element.get<std::string>());
  }
  // An empty list gives an empty vector, which differs from the nullopt of an absent one.
  return out;
}

}  // namespace kv::bridge
