#pragma once
#include <string_view>

#include "sdk/HttpExchange.h"

namespace kv::sdk {

// Whether a document of another site asked for `request`. The engine names the asking document
// (Origin, Sec-Fetch-Site) and carries the access cookie for any frame of the view, so the secret
// alone would let a foreign frame read through the server. Requests that name no document (the
// shell's own HTTP client, curl) pass.
bool fromAnotherSite(const ServedRequest& request);

}  // namespace kv::sdk
