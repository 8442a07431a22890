#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace kv {

// The four top-level folders of the application-support folder, in the order init creates them.
enum class StorageNamespace { global, projects, staticSdkAssets, downloadedFiles };

inline constexpr std::array<StorageNamespace, 4> kStorageNamespaces{
    StorageNamespace::global, StorageNamespace::projects, StorageNamespace::staticSdkAssets,
    StorageNamespace::downloadedFiles};

// "__global", "projects", "static-sdk-assets", "downloaded-files".
std::string_view folderName(StorageNamespace ns);

// The namespace whose enumerator name ("global", "staticSdkAssets", ...) or folder name is `text`.
std::optional<StorageNamespace> storageNamespaceFromText(std::string_view text);

}  // namespace kv
