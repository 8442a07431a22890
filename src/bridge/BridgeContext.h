#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/Json.h"
#include "core/http/HttpClient.h"
#include "platform/WebView.h"

namespace kv::bridge {

// What OPEN_WEBVIEW hands to the payment page.
struct PaymentPageRequest {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> initScript;
};

// One per SDK web view, for the web view's lifetime: how handlers reach the page and the root
// screen. The shell fills the callbacks; an unset callback is skipped.
struct BridgeContext {
  std::shared_ptr<platform::WebViewController> controller;

  // The root screen's navigation; takes the text-keyed map {route?, sdkId?, ...}.
  std::function<void(Json)> navigate;
  // The root screen's return to the first SDK, with the page's reason (ignored by the screen).
  std::function<void(std::optional<std::string>)> goHome;
  std::function<void()> onReady;
  std::function<void(std::string)> onError;

  // The page's own client (30 s to connect, 60 s to receive), for its HTTP and download actions.
  std::shared_ptr<HttpClient> httpClient;

  bool fcmListenersStarted = false;

  // Origins whose frames may call the bridge: the file server's and the configured dev servers'.
  // Unset: no frame is served.
  std::function<std::vector<std::string>()> trustedOrigins;

  // Sets the root screen's page background (0xAARRGGBB) when it differs and the screen is mounted.
  std::function<void(std::uint32_t)> setBackgroundColor;

  // Whether the root screen is still part of the interface (unset: it is).
  std::function<bool()> shellMounted;
  // Opens the payment page and gives its outcome text once it has closed. Unset: the payment
  // page is not available in this build yet.
  std::function<boost::asio::awaitable<std::optional<std::string>>(PaymentPageRequest)> openPaymentPage;
};

// A context for a new web view, with the shell's trusted origins.
std::shared_ptr<BridgeContext> makeBridgeContext(std::shared_ptr<platform::WebViewController> controller);

}  // namespace kv::bridge
