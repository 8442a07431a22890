#pragma once
#include <nlohmann/json.hpp>

namespace kv::bridge {

// Member order is part of every reply and event the page sees.
using Json = nlohmann::ordered_json;

}  // namespace kv::bridge
