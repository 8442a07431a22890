#include "core/FileModes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

mode_t currentUmask() {
  // umask(2) can only be read by setting it, which races with threads creating files; Linux
  // reports it in the process status instead.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    try {
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    } catch (...) {
      break;
    }
  }
  return 022;
}

mode_t withUmask(mode_t requested) {
  return requested & ~currentUmask() & 07777;
}

void ensurePrivateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    throw fs::filesystem_error("Cannot read folder", folder, std::error_code(errno, std::generic_category()));
  }
  // A link is followed by create_directories above but left alone here: its target is not ours to
  // change.
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) == kPrivateFolderMode) return;
  if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
    throw fs::filesystem_error("Cannot make folder private", folder, std::error_code(errno, std::generic_category()));
  }
}

std::size_t tightenTree(const fs::path& folder) {
  std::size_t changed = 0;
  const auto tighten = [&changed](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return;
    if (::chmod(p.c_str(), st.st_mode & 07700) == 0) ++changed;
  };
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return 0;
  tighten(folder);
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    tighten(it->path());
  }
  return changed;
}

}  // namespace kv
