#pragma once
#include <string>
#include <string_view>

namespace kv {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Strict decoding: the length must be a multiple of four, only the alphabet is allowed and "="
// only as the last one or two characters. Throws Base64Error otherwise.
std::string base64Decode(std::string_view text);

}  // namespace kv
