/*
 * Opens addresses for a page through the platform's launcher and answers review requests with a
 * fixed refusal. An address is checked for presence and syntax before the launcher sees it, and
 * exceptions are logged and returned as a failure reply.
 */
#include <boost/url/parse.hpp>

#include "bridge/ActionTable.h"
#include "bridge/ObjectPayload.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/Ports.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;
using platform::LaunchMode;

constexpr Logger kLog{tags::Bridge};

LaunchMode launchMode(const std::optional<std::string>& text) {
  // An absent mode compares unequal to each name, so it ends at externalApplication, as an unknown
  // text does.
  if (text == "inAppBrowserView") return LaunchMode::inAppBrowserView;
  if (text == "inAppWebView") return LaunchMode::inAppWebView;
  if (text == "platformDefault") return LaunchMode::platformDefault;
  return LaunchMode::externalApplication;
}

asio::awaitable<Json> launchUrl(BridgeContext&, const ActionCall& call) {
  try {
    const Json& payload = objectPayload(*call.message);
    const auto url = optionalText(payload, "url");
    if (!url || url->empty()) co_return failure("Missing \"url\" in payload");
    // Checks syntax only: a relative reference such as "page/1" passes, while "a b" fails because
    // of the space. The throw lands in the catch below, so a bad address is logged as well as
    // answered.
    if (auto parsed = boost::urls::parse_uri_reference(*url); !parsed) {
      throw Error("Invalid address: " + parsed.error().message());
    }
    const auto mode = launchMode(optionalText(payload, "mode"));
    const bool launched = co_await platform::urlLauncher().launch(*url, mode);
    Json out = Json::object();
    // False without an error text means that the launcher declined without throwing.
    out["success"] = launched;
    co_return out;
  } catch (const std::exception& e) {
    kLog.error(wireText(call.action), e);
    co_return failure(errorText(e));
  }
}

// A desktop has no store review prompt.
asio::awaitable<Json> requestInAppReview(BridgeContext&, const ActionCall&) {
  kLog.info("[Review] isAvailable=false");
  Json out = Json::object();
  out["success"] = false;
  out["available"] = false;
  co_return out;
}

}  // namespace

void registerLaunchActions(ActionTable& table) {
  table.set(A::launchUrl, {true, launchUrl});
  table.set(A::requestInAppReview, {false, requestInAppReview});
}

}  // namespace kv::bridge
