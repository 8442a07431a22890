/*
 * Builds the context for a new web view with its own HTTP client; the page and screen callbacks
 * stay unset.
 */
#include "bridge/BridgeContext.h"

#include "bridge/CallerCheck.h"

namespace kv::bridge {

std::shared_ptr<BridgeContext> makeBridgeContext(std::shared_ptr<platform::WebViewController> controller) {
  auto context = std::make_shared<BridgeContext>();
  context->controller = std::move(controller);
  HttpClientOptions options;
  options.connectTimeout = std::chrono::seconds(30);
  options.receiveTimeout = std::chrono::seconds(60);
  context->httpClient = std::make_shared<HttpClient>(options);
  // The function is stored, not its result, so the origins are collected anew whenever it is
  // called.
  context->trustedOrigins = shellOrigins;
  return context;
}

}  // namespace kv::bridge
