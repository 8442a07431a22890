#pragma once
#include <filesystem>
#include <optional>

namespace kv::gtk {

// Makes the web engine's processes, started later, trust the CAs of `file` beside the system's for
// every TLS connection of every web view, from the first request: they load the shell's TLS
// module. Call before any other thread starts and before the toolkit loads its modules. Returns
// false when a file is set but the module is not installed.
bool trustExtraCasInWebProcesses(const std::optional<std::filesystem::path>& file);

// The module's folder once it is in use: the web processes' sandbox must see it, or GIO there
// names a backend it cannot find.
std::optional<std::filesystem::path> extraCaModuleFolder();

}  // namespace kv::gtk
