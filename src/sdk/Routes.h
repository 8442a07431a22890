#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/HttpExchange.h"

namespace kv::sdk {

// Answers one request by the route table: OPTIONS, GET/HEAD by path, 405 for other methods.
// Failures before the response has left become 500; a client gone and failures after the response
// has started are logged and propagate, and the connection is then closed.
asio::awaitable<void> handleRequest(const ServedRequest& request, ResponseWriter& response);

// The file routes' answer for one file: 404 with `notFoundText` when no regular file is there,
// else the file or the requested range of it, streamed in chunks. A sandboxed file is a document
// of an opaque origin: stored or arbitrary HTML that a page frames cannot script the page or call
// the bridge.
asio::awaitable<void> serveFile(const ServedRequest& request, ResponseWriter& response,
                                const std::optional<std::string>& file, std::string_view notFoundText, bool cacheable,
                                bool sandboxed = false);

// The decrypting audio route.
asio::awaitable<void> serveDecryptedAudio(const ServedRequest& request, ResponseWriter& response);

}  // namespace kv::sdk
