#pragma once
#include <filesystem>
#include <optional>

namespace kv {

// The installed layout is found from the running program (<prefix>/bin/<program>), so a
// package or a `cmake --install` to any prefix works without rebuilding.
// `relative` (e.g. "share/kvshell/assets") under that prefix when `marker` exists inside it.
std::optional<std::filesystem::path> installedFolder(const std::filesystem::path& relative,
                                                     const std::filesystem::path& marker);

}  // namespace kv
