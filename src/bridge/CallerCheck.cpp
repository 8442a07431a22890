/*
 * Decides which frames may call the bridge by comparing normalised origins. Both sides pass
 * through the same normalisation, so a trusted entry may be a full address with a path or
 * upper-case letters.
 */
#include "bridge/CallerCheck.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

#include "config/AppVariant.h"
#include "core/Text.h"
#include "sdk/FileServer.h"

namespace kv::bridge {
namespace {}  // namespace

std::optional<std::string> originOf(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->host().empty() || !parsed->has_scheme()) return std::nullopt;
  const std::string scheme = lowerAscii(parsed->scheme());
  std::string origin = scheme + "://" + lowerAscii(parsed->encoded_host());
  if (parsed->has_port()) {
    const std::string port(parsed->port());
    const bool defaultPort = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
    if (!defaultPort && !port.empty()) origin += ":" + port;
  }
  return origin;
}

bool callerTrusted(const platform::CallerFrame& caller, const std::vector<std::string>& trusted) {
  auto origin = originOf(caller.origin);
  // Needed before the comparison: two unset optionals are equal, so a caller without an origin
  // would match a trusted entry that fails to parse.
  if (!origin) return false;
  return std::any_of(trusted.begin(), trusted.end(), [&](const std::string& t) { return originOf(t) == origin; });
}

std::vector<std::string> shellOrigins() {
  std::vector<std::string> origins;
  if (auto base = sdk::FileServer::instance().baseUrl()) origins.push_back(*base);
  for (const auto& [sdkId, address] : AppVariant::instance().devServers()) origins.push_back(address);
  return origins;
}

}  // namespace kv::bridge
