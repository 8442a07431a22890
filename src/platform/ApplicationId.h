#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/Settings.h"

namespace kv::platform {

// One running instance per data folder. The default folder keeps `baseId`; any other folder gets
// a last element derived from its resolved path ("d" and 16 hex digits), so that instances over
// different folders are separate applications while every spelling of one folder (trailing
// slash, "..", a symbolic link) names the same one.
std::string applicationIdFor(std::string_view baseId, const std::filesystem::path& dataFolder,
                             const std::filesystem::path& defaultDataFolder);

// The same, with the folders resolved from `settings` as the program resolves them.
std::string applicationIdFor(std::string_view baseId, const Settings& settings);

}  // namespace kv::platform
