#pragma once
#include <filesystem>

#include "bridge/Json.h"

namespace kv::bridge {

// The entries of `folder` in the order the file system lists them, each {name, path, isFile,
// isDir, size}; with `recursive`, every folder's entries follow its own entry. Links are
// followed: a working one is listed as what it points to, a broken one as neither file nor
// folder. A link back to a folder that is being listed is listed but not entered again. A size
// that cannot be read is null. Blocks: run it on a worker. Throws when a folder cannot be read.
Json listDirectory(const std::filesystem::path& folder, bool recursive);

}  // namespace kv::bridge
