/*
 * Recognises addresses that end a payment and works out the query that follows from one. Matching
 * uses a lower-case copy, while the address handed on keeps its own case. A callback costs a
 * request before its outcome is known; a confirmation or a failed checkout is decided from the
 * address alone.
 */
#include "payment/PaymentRedirect.h"

#include <chrono>

#include "core/Text.h"
#include "core/http/HttpClient.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::payment {

namespace {

constexpr Logger kLog{tags::AppShell};

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

bool isPaymentRedirect(std::string_view address) {
  const std::string a = lowerAscii(address);
  return contains(a, kPaymentCallbackMarker) || contains(a, kOrderConfirmationMarker) ||
         contains(a, kCheckoutFailedMarker);
}

boost::asio::awaitable<std::optional<std::string>> redirectQuery(std::string address, RedirectRules rules) {
  const std::string a = lowerAscii(address);
  // Tested first, so an address that also holds another marker is still finalised.
  if (contains(a, "process-payment-callback")) {
    const auto location = co_await rules.finalizeCallback(address);
    // Without a location, after a failure or an answer that names none, the outcome is read from
    // the callback address itself.
    co_return rules.outcome(location.value_or(address));
  }
  if (contains(a, kOrderConfirmationMarker)) co_return rules.outcome(address);
  if (contains(a, kCheckoutFailedMarker)) co_return "kv_pay_status=failed";
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> finalizePaymentCallback(std::string address) {
  // A client of its own, closed when this ends: the callback may take as long as its server needs
  // once connected, and its redirect is the answer, not a page to load.
  HttpClientOptions options;
  options.connectTimeout = std::chrono::seconds(25);
  options.receiveTimeout = Duration::zero();
  HttpClient client(options);
  try {
    HttpRequest request;
    request.url = address;
    request.followRedirects = false;
    request.responseType = HttpResponseType::discard;
    // With every status accepted, a 302 comes back as a response whose location can be read, not
    // as an error.
    request.acceptStatus = [](int) { return true; };
    const HttpResponse response = co_await client.request(std::move(request));
    std::optional<std::string> location = response.header("location");
    kLog.info("Payment callback finalized natively (status=" + std::to_string(response.status) +
              ", location=" + location.value_or("null") + ")");
    co_return location;
  } catch (const std::exception& e) {
    kLog.error("Payment callback finalize failed (order will reconcile server-side)", e);
    // An empty result lets redirectQuery carry on with the address it already has.
    co_return std::nullopt;
  }
}

}  // namespace kv::payment
