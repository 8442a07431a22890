#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>

namespace kv {

namespace asio = boost::asio;

// Packs the log folder into "logs.zip" in the temporary folder (the part files as they are,
// encrypted). True when an archive was built, false when there is nothing to share (sink not
// initialised, folder missing or without files). Throws on file-system failures.
asio::awaitable<bool> shareLogs();

// Where shareLogs puts the archive; throws when the platform has no temporary folder.
std::filesystem::path logArchivePath();

// Writes a zip of everything below `folder` (links followed) to `archive`, replacing it: one
// directory entry per folder ("250301/") and one deflated entry per file ("250301/a1.bin"), each
// with its mode and modification time. Blocking; throws on failure.
void writeFolderArchive(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace kv
