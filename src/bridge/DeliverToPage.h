#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "platform/WebView.h"

namespace kv::bridge {

// The script that hands `event` to the page's receive function, or posts it as a window message
// when the page has none.
std::string deliveryScript(const Json& event);

// `script`, run only when the main frame's document has one of `origins` (scheme://host[:port]);
// elsewhere it does nothing.
std::string forShellDocuments(const std::string& script, const std::vector<std::string>& origins);

// Runs the delivery script, guarded to the shell's own documents, in the main frame of the controller's page and
// completes when the evaluation has ended. A failed evaluation loses the event; nothing is reported.
boost::asio::awaitable<void> deliverToPage(std::shared_ptr<platform::WebViewController> controller, Json event);

}  // namespace kv::bridge
