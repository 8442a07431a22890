#pragma once
#include <string_view>

namespace kv::platform {

// How texts that name the running platform name it.
inline constexpr std::string_view kPlatformName = "linux";

}  // namespace kv::platform
