#pragma once
#include <optional>
#include <string>

#include "config/AppVariant.h"
#include "config/SdkEntry.h"

namespace kv {

// The address to load for `entry`: its dev server when the variant has one, else its main file on
// the file server at `port`, else (port unknown) its CDN address; none when there is no address.
// An empty route or query counts as absent. A route is used on the file server only when it
// begins with "/" (one trailing "/" is dropped and ".html" added); a dev server gets it unchanged.
std::optional<std::string> pageAddress(const SdkEntry& entry, const std::optional<std::string>& route,
                                       const std::optional<std::string>& query, std::optional<int> port,
                                       const AppVariant& variant);

// The same with the file server's current port and the process's build variant.
std::optional<std::string> pageAddress(const SdkEntry& entry, const std::optional<std::string>& route = std::nullopt,
                                       const std::optional<std::string>& query = std::nullopt);

}  // namespace kv
