#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kv::bridge {

// `path` made absolute against the working directory, with "." and ".." resolved and no
// trailing separator.
std::filesystem::path normalisedPath(const std::filesystem::path& path);

// Why `target` may not be deleted inside `sandbox` (both normalised), or nothing when it may:
// it must be the sandbox or below it, also once the links on the way to it are resolved.
std::optional<std::string> refusalToDelete(const std::filesystem::path& target, const std::filesystem::path& sandbox);

// Deletes what is at `target`: a folder with all its content, anything else (a link included,
// whatever it points to) as a file. False when nothing was there. Blocks: run it on a worker.
bool deletePath(const std::filesystem::path& target);

}  // namespace kv::bridge
