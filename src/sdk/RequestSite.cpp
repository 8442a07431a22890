#include "sdk/RequestSite.h"

namespace kv::sdk {

bool fromAnotherSite(const ServedRequest& request) {
  if (request.origin && *request.origin != request.ownOrigin) return true;
  // "none" is a navigation the user or the shell started; anything but that and the page's own
  // origin (other sites, other ports of this host, opaque origins, unknown values) is refused.
  return request.fetchSite && *request.fetchSite != "same-origin" && *request.fetchSite != "none";
}

}  // namespace kv::sdk
