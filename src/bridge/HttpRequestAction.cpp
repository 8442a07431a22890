/*
 * Performs an HTTP request for a page and answers with status, payload and headers. Method, URL,
 * headers and body come from the message's own fields; its payload is consulted only for the
 * response type. An exception during the request is logged and answered as status 0 with an error
 * text.
 */
#include <algorithm>
#include <cctype>

#include "bridge/ActionTable.h"
#include "core/Text.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "sdk/AccessSecret.h"
#include "storage/Base64.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

constexpr Logger kLog{tags::Bridge};

// One member per header name (lower case, as names are case-insensitive); the values of a
// repeated header joined with ", ".
Json headersReply(const HttpHeaders& headers) {
  Json out = Json::object();
  for (const auto& [name, value] : headers) {
    // "Accept: a" followed by "accept: b" ends as one member "accept" with the value "a, b".
    const std::string key = lowerAscii(name);
    auto it = out.find(key);
    if (it == out.end()) {
      out[key] = value;
    } else {
      *it = it->get<std::string>() + ", " + value;
    }
  }
  return out;
}

Json statusFailure(std::string error) {
  Json out = Json::object();
  // Zero is no HTTP status, so the page can tell this from a server's answer.
  out["status"] = 0;
  out["error"] = std::move(error);
  return out;
}

asio::awaitable<Json> shellHttpRequest(BridgeContext& context, const ActionCall& call) {
  const auto& message = *call.message;
  const std::string method = upperAscii(message.method.value_or("GET"));
  if (!message.url) co_return statusFailure("Missing url");
  // A payload that is not an object is ignored here, and any text other than "bytes" means a text
  // response.
  const bool binary = message.payload.is_object() &&
                      optionalText(message.payload, "responseType") == std::optional<std::string>("bytes");
  try {
    if (!context.httpClient) throw Error("This page has no HTTP client");
    HttpRequest request;
    request.method = method;
    request.url = *message.url;
    if (message.headers) request.headers = *message.headers;
    if (!message.body.is_null()) request.body = message.body;
    request.responseType = binary ? HttpResponseType::bytes : HttpResponseType::text;
    // A 404 thus reaches the page as a normal reply with its body and headers.
    request.acceptStatus = [](int) { return true; };
    // Must follow the copying of the page's headers, which would overwrite anything added earlier,
    // and precede the move of the request.
    sdk::access::addIfOwnServer(request);
    auto response = co_await context.httpClient->request(std::move(request));
    Json reply = Json::object();
    reply["status"] = response.status;
    // JSON strings hold UTF-8 text, so raw bytes travel as base64.
    reply["payload"] = binary ? base64Encode(response.body) : std::move(response.body);
    reply["headers"] = headersReply(response.headers);
    co_return reply;
  } catch (const std::exception& e) {
    kLog.error(wireText(call.action), e);
    co_return statusFailure(errorText(e));
  }
}

}  // namespace

void registerHttpRequestAction(ActionTable& table) {
  table.set(A::shellHttpRequest, {true, shellHttpRequest});
}

}  // namespace kv::bridge
