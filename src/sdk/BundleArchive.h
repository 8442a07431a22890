#pragma once
#include <filesystem>
#include <string>

namespace kv::sdk {

// Unpacks a zip archive held in memory into `folder` (created with missing parents): directory
// entries become folders, file entries files. An entry whose name would land outside `folder`
// (a ".." segment, an absolute name) is skipped. Blocking; throws kv::Error when the archive
// cannot be read or a file cannot be written.
void unpackBundle(const std::string& archive, const std::filesystem::path& folder);

// Puts `incoming` in the place of `target` in one step (the old content ends up in `incoming`
// when there was one), so a reader sees either the old or the new folder, never half of one.
void swapFolderIn(const std::filesystem::path& incoming, const std::filesystem::path& target);

}  // namespace kv::sdk
