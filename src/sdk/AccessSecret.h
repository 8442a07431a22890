#pragma once
#include <string>
#include <string_view>

#include "core/http/HttpRequest.h"
#include "sdk/HttpExchange.h"

namespace kv::sdk {

// The per-run secret that keeps the file server to the shell's own web engine: other local
// processes, other users and pages of other sites cannot read through it. The engine sends it as
// a cookie; it is never logged.
namespace access {

inline constexpr std::string_view kCookieName = "kv_access";

// The secret of this run: 256 bits from the system's random generator, made on first use.
const std::string& token();

// "kv_access=<token>", the value of a Cookie header that passes the check.
std::string cookiePair();

// Whether the server may answer `request`: it carries the secret and no document of another site
// asked for it, or it asks for /health.
bool admits(const ServedRequest& request);

// Adds the secret to a request the shell itself sends to its own file server (a page's HTTP
// request or segment fetch to the local address); other requests are left alone.
void addIfOwnServer(HttpRequest& request);

}  // namespace access
}  // namespace kv::sdk
