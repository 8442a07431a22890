#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kv::platform {

// The assignments of an os-release file: KEY=value lines, values optionally in single or double
// quotes with shell escapes. Comments, blank lines and lines that are no assignment are skipped.
std::map<std::string, std::string> parseOsRelease(std::string_view text);

// The system's os-release fields (/etc/os-release, else /usr/lib/os-release); empty when
// neither can be read.
std::map<std::string, std::string> readOsRelease(const std::filesystem::path& etc = "/etc/os-release",
                                                 const std::filesystem::path& usrLib = "/usr/lib/os-release");

}  // namespace kv::platform
