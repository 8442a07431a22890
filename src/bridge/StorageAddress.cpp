/*
 * Turns the address fields of a message into one namespace and key. A non-empty `path` decides
 * alone: if it is malformed the result is empty, with no fallback to the separate fields.
 */
#include "bridge/StorageAddress.h"

#include "bridge/BridgeNamespace.h"

namespace kv::bridge {
namespace {

// The bridge's namespaces map onto the storage namespaces by position.
StorageNamespace toStorage(BridgeNamespace ns) {
  // Both lists must keep the same order and length, as the index is not checked.
  return kStorageNamespaces[static_cast<std::size_t>(ns)];
}

}  // namespace

std::optional<StorageAddress> resolveStorageAddress(const BridgeMessage& message) {
  if (message.path && !message.path->empty()) {
    const std::string& path = *message.path;
    // Only the first slash separates: "a/b/c" gives namespace "a" and key "b/c".
    auto slash = path.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string key = path.substr(slash + 1);
    if (key.empty()) return std::nullopt;
    auto ns = bridgeNamespaceFromText(std::string_view(path).substr(0, slash));
    if (!ns) return std::nullopt;
    return StorageAddress{toStorage(*ns), std::move(key)};
  }
  auto ns = bridgeNamespaceFromText(message.namespace_);
  if (!ns || !message.key) return std::nullopt;
  if (*ns == BridgeNamespace::projects) {
    // Project "p1" with key "x" becomes "p1/x".
    if (!message.projectId) return std::nullopt;
    return StorageAddress{toStorage(*ns), *message.projectId + "/" + *message.key};
  }
  return StorageAddress{toStorage(*ns), *message.key};
}

}  // namespace kv::bridge
