#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sdk {

// Percent-decodes a URL path or query component; "+" stays "+". Throws kv::Error on a "%" that is
// not followed by two hex digits.
std::string percentDecode(std::string_view text);

// The non-empty "/"-separated segments of `text`.
std::vector<std::string> pathSegments(std::string_view text);

// The value of query parameter `name` (percent-decoded, "+" read as a space), or nothing.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

}  // namespace kv::sdk
