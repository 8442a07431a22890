#pragma once
#include <string_view>

namespace kv {

// The configuration service's state.
enum class GlobalAppState { loading, running, error };

// "loading", "running", "error".
std::string_view globalAppStateName(GlobalAppState state);

}  // namespace kv
