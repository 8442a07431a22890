#pragma once
#include <cstddef>
#include <filesystem>

namespace kv::bridge {

// Extracts the zip archive at `zipFile` into the existing folder `destination`, entries in
// archive order, and gives the number of files written. A folder entry creates its folder; a file
// entry creates its folder and replaces any earlier file. Entries that would land outside the
// destination are skipped: names with "../" or an absolute name, link entries, and paths through
// links that lead out of it. libzip reads the archive from the file itself. Blocks: run it on a
// worker. Throws kv::Error when the archive cannot be read or a file cannot be written; files
// written until then stay.
std::size_t extractZip(const std::filesystem::path& zipFile, const std::filesystem::path& destination);

}  // namespace kv::bridge
