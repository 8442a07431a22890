#pragma once
#include <string>
#include <string_view>

namespace kv {

// `bytes` as UTF-8 text: every malformed sequence becomes U+FFFD, valid text is returned unchanged.
std::string toValidUtf8(std::string_view bytes);

}  // namespace kv
