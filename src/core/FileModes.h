#pragma once
#include <sys/types.h>

#include <filesystem>

namespace kv {

// Files the shell keeps for itself (records, log parts, the TLS identity, state): the owner only,
// whatever the umask.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// The process's umask, read without changing it (another thread may be creating files).
mode_t currentUmask();

// `requested` as a file created now would get it: without the umask's bits.
mode_t withUmask(mode_t requested);

// Creates `folder` (and missing parents, with the usual modes) and leaves `folder` itself
// readable by its owner only, also when it was there before. Throws
// std::filesystem::filesystem_error.
void ensurePrivateFolder(const std::filesystem::path& folder);

// Takes the group and other bits off every file and folder below `folder` (and `folder` itself);
// links are neither followed nor changed. For installations made before the shell kept its files
// private. Returns how many entries changed; entries that cannot be changed are left as they are.
std::size_t tightenTree(const std::filesystem::path& folder);

}  // namespace kv
