/*
 * Finds installed data from the program's own path: /opt/app/bin/tool with "share/x" gives
 * /opt/app/share/x, or nothing when the path cannot be read or the marker is absent.
 */
#include "core/InstallLayout.h"

namespace kv {

std::optional<std::filesystem::path> installedFolder(const std::filesystem::path& relative,
                                                     const std::filesystem::path& marker) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto folder = exe.parent_path().parent_path() / relative;
  if (!std::filesystem::exists(folder / marker, ec)) return std::nullopt;
  return folder;
}

}  // namespace kv
