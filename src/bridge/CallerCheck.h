#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WebView.h"

namespace kv::bridge {

// "scheme://host[:port]" of an address, lower-cased and without the scheme's default port;
// nothing for an address without scheme and host.
std::optional<std::string> originOf(std::string_view url);

// Whether the calling frame's origin is one of `trusted` (addresses or origins).
bool callerTrusted(const platform::CallerFrame& caller, const std::vector<std::string>& trusted);

// The shell's own origins: the file server's and the configured dev servers'.
std::vector<std::string> shellOrigins();

}  // namespace kv::bridge
