#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "payment/AddressRules.h"

namespace kv::payment {

// Texts in a main-frame address that mark a payment redirect the shell handles itself.
inline constexpr const char* kPaymentCallbackMarker = "/payment/process-payment-callback";

// Whether a top-frame address ends a payment (any marker, in any case).
bool isPaymentRedirect(std::string_view address);

// What a redirect's query is made of; the root screen passes its services.
struct RedirectRules {
  std::function<boost::asio::awaitable<std::optional<std::string>>(std::string)> finalizeCallback;
  std::function<std::string(const std::string&)> outcome;
};

// The query the first SDK reloads with after the payment redirect `address`: the callback's
// outcome once it is finalised, a confirmation's outcome, "kv_pay_status=failed", or none.
boost::asio::awaitable<std::optional<std::string>> redirectQuery(std::string address, RedirectRules rules);

// Finalises a payment callback: a GET that does not follow its redirect, waits as long as the
// server takes once connected and drops the body. Gives the answer's location; logs and gives
// none on failure.
boost::asio::awaitable<std::optional<std::string>> finalizePaymentCallback(std::string address);

}  // namespace kv::payment
