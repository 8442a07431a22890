#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/SdkEntry.h"
#include "core/Errors.h"

namespace kv {

// A configuration document with a member of the wrong type.
class ConfigFormatError : public Error {
 public:
  using Error::Error;
};

// The parsed global configuration document. Immutable once parsed; a newer document replaces the
// whole object.
struct GlobalConfig {
  std::optional<std::string> id;
  std::vector<std::string> baseApiUrls;
  std::vector<std::string> baseCdnUrls;
  std::vector<SdkEntry> sdks;  // in document order; the first is shown at start

  // Throws ConfigFormatError (see the checks in the source).
  static GlobalConfig parse(const nlohmann::ordered_json& document);

  bool operator==(const GlobalConfig&) const = default;
};

using GlobalConfigPtr = std::shared_ptr<const GlobalConfig>;

// The first entry whose id equals `id` exactly, or none.
std::optional<SdkEntry> findSdk(const GlobalConfig& config, std::string_view id);

}  // namespace kv
