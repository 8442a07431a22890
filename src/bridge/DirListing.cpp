/*
 * Lists a folder into one flat array, depth first, with a folder's entry ahead of its contents.
 * The stack of open folders holds the device and inode of each folder on the current path, which
 * stops link cycles.
 */
#include "bridge/DirListing.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kv::bridge {
namespace {

namespace fs = std::filesystem;

using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identityOf(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

void listInto(Json& out, const fs::path& folder, bool recursive, std::vector<Identity>& open) {
  for (const auto& item : fs::directory_iterator(folder)) {
    const fs::path& path = item.path();
    std::error_code ec;
    // With an error code given, a broken link does not throw; it yields a status for which both
    // tests below are false.
    const auto status = fs::status(path, ec);
    const bool isFile = fs::is_regular_file(status);
    const bool isDir = fs::is_directory(status);
    Json entry = Json::object();
    entry["name"] = path.filename().string();
    entry["path"] = path.string();
    entry["isFile"] = isFile;
    entry["isDir"] = isDir;
    entry["size"] = nullptr;
    if (isFile) {
      const auto size = fs::file_size(path, ec);
      if (!ec) entry["size"] = size;
    }
    out.push_back(std::move(entry));
    if (!recursive || !isDir) continue;
    const auto identity = identityOf(path);
    // A folder that cannot be identified is listed but not entered, since a cycle through it could
    // not be detected.
    if (!identity || std::find(open.begin(), open.end(), *identity) != open.end()) continue;
    open.push_back(*identity);
    listInto(out, path, recursive, open);
    // Only folders still being listed block entry, so one reached by two separate links is listed
    // in full under both.
    open.pop_back();
  }
}

}  // namespace

Json listDirectory(const fs::path& folder, bool recursive) {
  Json out = Json::array();
  std::vector<Identity> open;
  // The starting folder counts as open too, so a link inside it pointing back to it is not
  // entered.
  if (auto identity = identityOf(folder)) open.push_back(*identity);
  listInto(out, folder, recursive, open);
  return out;
}

}  // namespace kv::bridge
