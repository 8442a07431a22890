#pragma once
#include <string>
#include <string_view>

namespace kv::payment {

// The two texts that make an address an outcome address.
inline constexpr const char* kOrderConfirmationMarker = "/order-confirmation";
inline constexpr const char* kCheckoutFailedMarker = "/checkout/failed";

// Substring tests on the lower-cased address.
bool isOutcomeAddress(std::string_view address);
bool isPaymentCallbackAddress(std::string_view address);
// The engine's own inspection pages, which a payment page never shows.
bool isInspectionAddress(std::string_view address);

enum class SchemeRule { allow, openIntent, refuse };
// What a navigation's scheme allows: web and inline schemes load, intent links open outside,
// everything else is refused.
SchemeRule schemeRule(std::string_view address);

// The address's scheme, lower-cased; empty when the address has none.
std::string schemeOf(std::string_view address);

}  // namespace kv::payment
