/*
 * Downloads a URL into memory with the page's client, and holds the status rule and client lookup
 * shared with other file actions.
 */
#include "bridge/FetchBytes.h"

#include "core/Errors.h"

namespace kv::bridge {

bool acceptedFileStatus(int status) {
  return status >= 100 && status <= 399;
}

HttpClient& pageClient(BridgeContext& context) {
  // Throwing here lets callers use the reference unchecked; their catch blocks make the reply.
  if (!context.httpClient) throw Error("No HTTP client for this page");
  return *context.httpClient;
}

boost::asio::awaitable<std::string> fetchBytes(BridgeContext& context, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.responseType = HttpResponseType::bytes;
  request.acceptStatus = acceptedFileStatus;
  auto response = co_await pageClient(context).request(std::move(request));
  co_return std::move(response.body);
}

}  // namespace kv::bridge
