#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// Writes `bytes` as the whole content of `target`: into a temporary file in the same folder,
// flushed to the device, then renamed over the target (and the folder entry flushed), so a crash
// or power cut leaves either the old or the new content, never a damaged or empty file. The
// folder must exist. Blocks on the device: keep it off the core loop. Throws
// std::filesystem::filesystem_error.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a file; throws std::filesystem::filesystem_error when it cannot be read.
std::string readWholeFile(const std::filesystem::path& file);

// True for the temporary files writeFileAtomically leaves behind when the process dies mid-write.
bool isAtomicWriteLeftover(const std::filesystem::path& file);

// Removes every such temporary file below `folder` (symbolic links are not followed); returns how
// many. For the start of the process, before anything writes there.
std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& folder);

}  // namespace kv
