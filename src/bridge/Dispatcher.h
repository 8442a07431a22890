#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "bridge/BridgeContext.h"
#include "bridge/Json.h"
#include "platform/WebView.h"

namespace kv::bridge {

// The handler of the page's "AppBridge" calls: checks the caller, decodes the first argument,
// runs the action and gives the reply. Throws (the page's call fails) for a foreign caller, a
// text that is not JSON or not an object, and a mistyped member of a table action's message.
boost::asio::awaitable<Json> dispatch(BridgeContext& context, const platform::CallerFrame& caller, Json arguments);

// The script handler to register as "AppBridge" on the context's web view; it keeps the context
// alive.
platform::ScriptHandler appBridgeHandler(std::shared_ptr<BridgeContext> context);

// Creates the context's handler and registers it on its web view.
void registerAppBridge(const std::shared_ptr<BridgeContext>& context);

}  // namespace kv::bridge
