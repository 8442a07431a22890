#pragma once
#include <functional>
#include <optional>

namespace kv {

// Where the page address reads the file server's port. The file server lives in a folder above
// this one, so the start-up sequence connects it here; until then the port is unknown.
using FileServerPortSource = std::function<std::optional<int>()>;

void setFileServerPortSource(FileServerPortSource source);
std::optional<int> fileServerPort();

}  // namespace kv
