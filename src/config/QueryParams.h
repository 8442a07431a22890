#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// Query parameters in order; a name appears once.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A URL query component in form encoding: letters, digits and "-._~" stay, a blank becomes "+",
// every other byte "%XX".
std::string formEncode(std::string_view text);

// `address` with `params` merged into its query: the address's own parameters first (decoded,
// a repeated name keeping its last value), then each of `params`, replacing the value of a
// parameter of the same name in place. Keys and values are written form-encoded; the fragment is
// kept. Throws kv::Error when `address` is not an absolute URL.
std::string withQueryParams(const std::string& address, const QueryParams& params);

}  // namespace kv
