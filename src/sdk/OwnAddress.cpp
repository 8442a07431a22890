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
  if (!parsed->has_port() || parsed->port().empty() || parsed->port_number() != port || port <= 0) return false;
  std::string host(parsed->encoded_host());
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host == "localhost" || host == "127.0.0.1";
}

bool isOwnServerUrl(std::string_view url) {
  const auto port = FileServer::instance().port().get();
  return port && namesServerOn(url, *port);
}

}  // namespace kv::sdk
