#pragma once
#include <cstddef>
#include <filesystem>

#include "sdk/UnpackLimits.h"

namespace kv::bridge {

// Extracts the zip archive at `zipFile` into the existing folder `destination`, entries in
// archive order, and gives the number of files written. A folder entry creates its folder; a file
// entry creates its folder and replaces any earlier file. Entries that would land outside the
// destination are skipped: names with "../" or an absolute name, link entries, and paths through
// links that lead out of it. A file gets the entry's permission bits (read, write, execute; never
// set-user-ID, set-group-ID or sticky) less the umask, or 0666 less the umask when the archive
// keeps none. An archive beyond `limits` (or the free space) is refused before anything is
// written, and one that gives more than it declares is stopped. libzip reads the archive from the
// file itself. Blocks: run it on a worker. Throws kv::Error when the archive cannot be read or a
// file cannot be written; files written until then stay.
std::size_t extractZip(const std::filesystem::path& zipFile, const std::filesystem::path& destination,
                       const sdk::UnpackLimits& limits = sdk::kExtractUnpackLimits);

}  // namespace kv::bridge
