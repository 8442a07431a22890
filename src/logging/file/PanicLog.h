#pragma once
#include <filesystem>
#include <string_view>

namespace kv {

// "kv_app_panic.log" in the temporary folder (the platform's, else $TMPDIR or /tmp).
std::filesystem::path panicLogPath();

// Appends line + "\n" and flushes it to the device. The file is opened without following links
// and only when it is a regular file of this user (the temporary folder is shared), created with
// mode 0600. Returns false when it cannot be written; never throws.
bool appendPanicLine(const std::filesystem::path& file, std::string_view line);

}  // namespace kv
