#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::sdk {

// Two hex digits (either case) per byte; throws kv::Error on an odd length or a non-hex character.
std::vector<std::uint8_t> hexToBytes(std::string_view hex);

}  // namespace kv::sdk
