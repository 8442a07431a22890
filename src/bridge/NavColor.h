#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::bridge {

// A page's colour text as 0xAARRGGBB: white space around it and every "#" removed, then six
// hexadecimal digits (opaque RRGGBB) or eight (AARRGGBB). None for any other form.
std::optional<std::uint32_t> parseNavColor(std::string_view text);

}  // namespace kv::bridge
