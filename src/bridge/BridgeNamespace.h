#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::bridge {

// The namespaces a page may name; same order as the storage namespaces they map onto.
enum class BridgeNamespace { global, projects, staticSdkAssets, downloadedFiles };

std::string_view wireText(BridgeNamespace ns);

// Exact match; none for null or any other text.
std::optional<BridgeNamespace> bridgeNamespaceFromText(std::optional<std::string_view> text);

}  // namespace kv::bridge
