#include "bridge/DeliverToPage.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/CallerCheck.h"
#include "core/Errors.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;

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

std::string forShellDocuments(const std::string& script, const std::vector<std::string>& origins) {
  // Only the engine's own objects are read: a foreign document cannot redefine window.location.
  std::string test;
  for (const auto& origin : origins) {
    if (!test.empty()) test += " || ";
    test += "window.location.origin === " + Json(origin).dump(-1, ' ', true);
  }
  if (test.empty()) test = "false";
  return "if (" + test + ") {\n" + script + "\n}";
}

boost::asio::awaitable<void> deliverToPage(std::shared_ptr<platform::WebViewController> controller, Json event) {
  if (!controller) co_return;
  // A page may have navigated itself to another site: its events stay with the shell's documents.
  std::vector<std::string> origins;
  for (const auto& address : shellOrigins()) {
    if (auto origin = originOf(address)) origins.push_back(*origin);
  }
  std::string script = forShellDocuments(deliveryScript(event), origins);
  try {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [&](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          controller->evaluate(script, [h] {
            auto executor = asio::get_associated_executor(*h);
            asio::post(executor, [h] { (*h)(); });
          });
        },
        asio::use_awaitable);
  } catch (const std::exception& e) {
    // The page cannot be told; keep a trace for whoever reads the log.
    kLog.debug("Event delivery failed: " + errorText(e));
  }
}

}  // namespace kv::bridge
