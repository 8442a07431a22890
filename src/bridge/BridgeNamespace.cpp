/*
 * Maps namespaces to and from their wire texts through one array indexed by the enum's value.
 */
#include "bridge/BridgeNamespace.h"

#include <array>

namespace kv::bridge {
namespace {

// The order must match the enum's declaration: projects has value 1 and so reads entry 1.
constexpr std::array<std::string_view, 4> kWire{"__global", "projects", "static-sdk-assets", "downloaded-files"};

}  // namespace

std::string_view wireText(BridgeNamespace ns) {
  return kWire[static_cast<std::size_t>(ns)];
}

std::optional<BridgeNamespace> bridgeNamespaceFromText(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < kWire.size(); ++i) {
    if (kWire[i] == *text) return static_cast<BridgeNamespace>(i);
  }
  return std::nullopt;
}

}  // namespace kv::bridge
