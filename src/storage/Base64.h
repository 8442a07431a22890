#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Strict decoding: the length must be a multiple of four, only the alphabet is allowed and "="
// only as the last one or two characters. Throws Base64Error otherwise.
std::string base64Decode(std::string_view text);

// The same decoding handed out in slices of whole groups, for callers that consume the bytes as
// they come (the cipher) instead of holding a second copy.
void base64DecodeSlices(std::string_view text, const std::function<void(const unsigned char*, std::size_t)>& take);

// Bytes that `text` decodes to, assuming it is well formed.
std::size_t base64DecodedSize(std::string_view text);

}  // namespace kv
