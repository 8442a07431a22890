#pragma once
#include <optional>
#include <string>
#include <vector>

#include "bridge/Json.h"

namespace kv::bridge {

// Readers of a call's `payload` member. Each throws BridgeTypeError for a value of the wrong JSON
// type; absent and null give nothing.

// The payload as an object; null or absent gives an object without members.
const Json& objectPayload(const Json& call);
// The payload itself as the text argument.
std::optional<std::string> textPayload(const Json& call);

std::optional<bool> optionalBool(const Json& object, const char* name);
std::optional<double> optionalNumber(const Json& object, const char* name);
std::optional<Json> optionalObject(const Json& object, const char* name);
// A list whose every element is a text.
std::optional<std::vector<std::string>> optionalTextList(const Json& object, const char* name);

}  // namespace kv::bridge
