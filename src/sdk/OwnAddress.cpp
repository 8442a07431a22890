#include "sdk/OwnAddress.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <string>

#include "sdk/FileServer.h"

namespace kv::sdk {

bool namesServerOn(std::string_view url, int port) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || parsed->has_userinfo()) return false;
  const auto digits = parsed->port();
  if (port <= 0 || digits.empty() || parsed->port_number() != port ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      parsed->encoded_authority().size() != parsed->encoded_host().size() + 1 + digits.size()) {
    return false;
  }
  // The parser takes "host:1:2/x" as port 1 and the path ":2/x"; a client would not.
  const auto path = parsed->encoded_path();
  if (!path.empty() && path.front() != '/') return false;
  std::string host(parsed->encoded_host());
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "localhost" || host == "127.0.0.1";
}

bool isOwnServerUrl(std::string_view url) {
  const auto port = FileServer::instance().port().get();
  return port && namesServerOn(url, *port);
}

}  // namespace kv::sdk
