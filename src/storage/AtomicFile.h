#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// Who may read a file the shell writes.
enum class FileAccess {
  ownerOnly,  // the shell's own files: 0600 whatever the umask
  userUmask,  // files written for the user: 0666 less the umask, as other programs make them
};

// Writes `bytes` as the whole content of `target`: into a temporary file in the same folder,
// flushed to the device, then renamed over the target (and the folder entry flushed), so a crash
// or power cut leaves either the old or the new content, never a damaged or empty file. The
// folder must exist. Blocks on the device: keep it off the core loop. Throws
// std::filesystem::filesystem_error. The new file has the mode `access` gives, also when it replaces
// a file with another mode.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         FileAccess access = FileAccess::ownerOnly);

// The whole content of a file; throws std::filesystem::filesystem_error when it cannot be read.
std::string readWholeFile(const std::filesystem::path& file);

// True for the temporary files writeFileAtomically leaves behind when the process dies mid-write.
bool isAtomicWriteLeftover(const std::filesystem::path& file);

// Removes every such temporary file below `folder` (symbolic links are not followed); returns how
// many. For the start of the process, before anything writes there.
std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& folder);

}  // namespace kv
