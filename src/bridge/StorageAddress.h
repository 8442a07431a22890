#pragma once
#include <optional>
#include <string>

#include "bridge/BridgeMessage.h"
#include "storage/StorageNamespace.h"

namespace kv::bridge {

struct StorageAddress {
  StorageNamespace ns;
  std::string key;
  bool operator==(const StorageAddress&) const = default;
};

// The record a storage action addresses: `path` ("<namespace>/<key>") when it is a non-empty
// text, else `namespace` + `key` (prefixed with `projectId` for projects). Never fails.
std::optional<StorageAddress> resolveStorageAddress(const BridgeMessage& message);

}  // namespace kv::bridge
