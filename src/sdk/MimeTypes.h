#pragma once
#include <string>
#include <string_view>

namespace kv::sdk {

// The content type of a file, from the extension of its name (case-insensitive);
// "application/octet-stream" for an unknown extension or none.
std::string_view mimeTypeFor(std::string_view fileName);

}  // namespace kv::sdk
