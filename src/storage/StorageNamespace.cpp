/*
 * Maps namespaces to folder names and back through one constant table.
 */
#include "storage/StorageNamespace.h"

namespace kv {

namespace {
struct Names {
  std::string_view enumerator;
  std::string_view folder;
};
// Rows follow the enum order and that of kStorageNamespaces: folderName indexes by enum value, and
// a row found by text gives the namespace at the same index.
constexpr std::array<Names, 4> kNames{{
    {"global", "__global"},
    {"projects", "projects"},
    {"staticSdkAssets", "static-sdk-assets"},
    {"downloadedFiles", "downloaded-files"},
}};
}  // namespace

std::string_view folderName(StorageNamespace ns) {
  return kNames[static_cast<std::size_t>(ns)].folder;
}

std::optional<StorageNamespace> storageNamespaceFromText(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == kNames[i].enumerator || text == kNames[i].folder) return kStorageNamespaces[i];
  }
  return std::nullopt;
}

}  // namespace kv
