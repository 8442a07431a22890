#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace kv {

// Parses JSON text into an ordered value, exactly as nlohmann's own parser would (the same value
// types, numbers, key order and duplicate-key rule), but several times faster on large texts:
// bridge calls carry page data of any size. Malformed text gives a discarded value.
nlohmann::ordered_json parseOrderedJson(std::string_view text);

}  // namespace kv
