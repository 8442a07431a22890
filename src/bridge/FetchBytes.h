#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

#include "bridge/BridgeContext.h"
#include "core/http/HttpRequest.h"

namespace kv::bridge {

// Statuses the file actions accept: everything below 400.
bool acceptedFileStatus(int status);

// The page's client, or an error when the context has none.
HttpClient& pageClient(BridgeContext& context);

// GET `url` with the page's client, redirects followed, and give the body's raw bytes.
boost::asio::awaitable<std::string> fetchBytes(BridgeContext& context, std::string url);

}  // namespace kv::bridge
