#include "bridge/DeliverToPage.h"

#include "core/Errors.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::bridge {
namespace {

constexpr Logger kLog{tags::BridgeProto};

}  // namespace

std::string deliveryScript(const Json& event) {
  const std::string j = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "        if (window.SdkReceiveMessage) {\n"
         "          window.SdkReceiveMessage(" +
         j +
         ");\n"
         "        } else {\n"
         "          window.postMessage(" +
         j +
         ", '*');\n"
         "        }\n"
         "      ";
}

boost::asio::awaitable<void> deliverToPage(std::shared_ptr<platform::WebViewController> controller, Json event) {
  if (!controller) co_return;
  try {
    controller->evaluate(deliveryScript(event));
  } catch (const std::exception& e) {
    // The page cannot be told; keep a trace for whoever reads the log.
    kLog.debug("Event delivery failed: " + errorText(e));
  }
  co_return;
}

}  // namespace kv::bridge
