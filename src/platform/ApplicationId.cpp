/*
 * Derives the application id from the data folder, so that two spellings of one folder give the
 * same id. Both folders are resolved before they are compared, and a folder other than the default
 * adds a hash of its resolved path to the base id.
 */
#include "platform/ApplicationId.h"

#include <cstdint>
#include <cstdio>

#include "platform/XdgPaths.h"

namespace kv::platform {

namespace {

std::filesystem::path resolved(const std::filesystem::path& folder) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  // If the file system cannot resolve the path, it is only tidied as text, and symbolic links stay
  // as written.
  if (ec) p = folder.lexically_normal();
  // A trailing slash leaves an empty last element: "/a/b/" becomes "/a/b". The root is kept as it
  // is.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

// FNV-1a: stable across builds and runs, unlike std::hash.
std::uint64_t fingerprint(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string applicationIdFor(std::string_view baseId, const std::filesystem::path& dataFolder,
                             const std::filesystem::path& defaultDataFolder) {
  if (dataFolder.empty()) return std::string(baseId);
  const auto folder = resolved(dataFolder);
  if (!defaultDataFolder.empty() && folder == resolved(defaultDataFolder)) return std::string(baseId);
  // The suffix takes 2 characters, 16 digits and the closing null, 19 bytes of the 20.
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, ".d%016llx", static_cast<unsigned long long>(fingerprint(folder.string())));
  return std::string(baseId) + suffix;
}

std::string applicationIdFor(std::string_view baseId, const Settings& settings) {
  if (!settings.dataDir) return std::string(baseId);
  // The data folder is removed from a copy, since XdgPaths would otherwise be asked with the very
  // folder to be compared.
  Settings withoutDataDir = settings;
  withoutDataDir.dataDir.reset();
  std::filesystem::path defaultFolder;
  try {
    defaultFolder = XdgPaths(withoutDataDir).applicationSupportDir();
  } catch (const std::exception&) {
    // No default folder to share: any folder given is its own.
  }
  return applicationIdFor(baseId, *settings.dataDir, defaultFolder);
}

}  // namespace kv::platform
