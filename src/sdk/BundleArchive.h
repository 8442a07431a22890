#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "sdk/UnpackLimits.h"

namespace kv::sdk {

// Unpacks a zip archive held in memory into `folder` (created with missing parents): directory
// entries become folders, file entries files. An entry whose name would land outside `folder`
// (a ".." segment, an absolute name) is skipped. An archive beyond `limits` (or the free space)
// is refused before anything is written, and one that gives more than it declares is stopped.
// Blocking; throws kv::Error when the archive cannot be read or a file cannot be written.
void unpackBundle(const std::string& archive, const std::filesystem::path& folder,
                  const UnpackLimits& limits = kBundleUnpackLimits);

// Puts `incoming` in the place of `target` in one step, so a reader sees either the old or the new
// folder, never half of one. Returns where the old content now is, if there was one (`incoming`
// itself after an exchange). Where the file system cannot exchange, falls back to
// swapFolderByRenames.
std::optional<std::filesystem::path> swapFolderIn(const std::filesystem::path& incoming,
                                                  const std::filesystem::path& target);

// The same in two renames: `target` to `incoming` + ".old", then `incoming` to `target` (the old
// folder is put back when the second fails). A reader may find no folder in between.
std::optional<std::filesystem::path> swapFolderByRenames(const std::filesystem::path& incoming,
                                                         const std::filesystem::path& target);

// Where bundles are unpacked before they are swapped in: below the storage root but outside every
// folder the file server serves.
std::filesystem::path bundleStagingFolder(const std::filesystem::path& storageRoot);

}  // namespace kv::sdk
