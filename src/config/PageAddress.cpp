/*
 * Picks the address of an SDK's page from the first source available and then adds the query. The
 * longer overload depends only on its arguments, while the shorter one fills in the process's port
 * and variant.
 */
#include "config/PageAddress.h"

#include "config/FileServerPort.h"

namespace kv {

namespace {
// Turns an empty text into none, so route->front() below always has a character to read.
std::optional<std::string> present(const std::optional<std::string>& s) {
  return s && !s->empty() ? s : std::nullopt;
}
}  // namespace

std::optional<std::string> pageAddress(const SdkEntry& entry, const std::optional<std::string>& routeIn,
                                       const std::optional<std::string>& queryIn, std::optional<int> port,
                                       const AppVariant& variant) {
  const auto route = present(routeIn);
  const auto query = present(queryIn);
  std::string address;
  if (const auto dev = variant.devServerFor(entry.id)) {
    address = *dev + route.value_or("");
  } else if (port) {
    const std::string folder = "https://localhost:" + std::to_string(*port) + "/sdk/" + entry.assetFolder() + "/";
    address = folder + entry.mainFile;
    if (route && route->front() == '/') {
      // Works on a copy to cut one trailing slash: "/pay/" becomes "/pay" and is loaded as
      // "/pay.html".
      std::string r = *route;
      if (r.back() == '/') r.pop_back();
      address = folder + r + ".html";
    }
  } else if (!entry.remoteCdnUrl.empty()) {
    address = entry.remoteCdnUrl;
  } else {
    return std::nullopt;
  }
  // The chosen address may already have a query: "p?a=1" with "b=2" gives "p?a=1&b=2", while plain
  // "p" gives "p?b=2".
  if (query) address += (address.find('?') == std::string::npos ? "?" : "&") + *query;
  return address;
}

std::optional<std::string> pageAddress(const SdkEntry& entry, const std::optional<std::string>& route,
                                       const std::optional<std::string>& query) {
  // The port is read on each call, so the result can change once the file server is connected.
  return pageAddress(entry, route, query, fileServerPort(), AppVariant::instance());
}

}  // namespace kv
