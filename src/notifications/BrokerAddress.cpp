/*
 * Splits a broker URL into host and port, rejecting any part that BrokerAddress could not carry.
 */
#include "notifications/BrokerAddress.h"

#include <boost/url/parse.hpp>

#include "core/Errors.h"

namespace kv::notifications {

BrokerAddress parseBrokerAddress(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) throw Error("Push broker address is not a URL: " + url);
  if (parsed->scheme() != "mqtts") throw Error("Push broker address must start with mqtts://: " + url);
  BrokerAddress address;
  address.host = parsed->host_address();
  if (address.host.empty()) throw Error("Push broker address has no host: " + url);
  if (parsed->has_port()) {
    const auto port = parsed->port_number();
    if (port == 0) throw Error("Push broker address has no valid port: " + url);
    address.port = port;
  }
  // A lone trailing slash is accepted.
  if (parsed->has_userinfo() || (!parsed->path().empty() && parsed->path() != "/") || parsed->has_query()) {
    throw Error("Push broker address must be mqtts://host[:port]: " + url);
  }
  return address;
}

}  // namespace kv::notifications
