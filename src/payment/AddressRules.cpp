/*
 * Classifies addresses by their text alone, ignoring the case of ASCII letters. Some tests look
 * for a marker anywhere in the address, others at its start or only at its scheme.
 */
#include "payment/AddressRules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kv::payment {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

bool isOutcomeAddress(std::string_view address) {
  const auto a = lower(address);
  return a.find(kOrderConfirmationMarker) != std::string::npos || a.find(kCheckoutFailedMarker) != std::string::npos;
}

bool isPaymentCallbackAddress(std::string_view address) {
  return lower(address).find("payment-callback") != std::string::npos;
}

std::string schemeOf(std::string_view address) {
  const auto colon = address.find(':');
  // These tests also make reading address[0] valid, as an empty address has no colon.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) return {};
  const auto scheme = address.substr(0, colon);
  const bool valid = std::all_of(scheme.begin(), scheme.end(),
                                 [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
  return valid ? lower(scheme) : std::string();
}

// The scheme alone would not do here: "about:inspect" matches but "about:blank" does not, and
// schemeRule allows both.
bool isInspectionAddress(std::string_view address) {
  static constexpr std::array<std::string_view, 6> kPrefixes{
      "inspector:", "devtools:", "chrome-devtools:", "edge:", "about:inspect", "webkit-inspector:"};
  const auto a = lower(address);
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&a](std::string_view p) { return a.starts_with(p); });
}

SchemeRule schemeRule(std::string_view address) {
  // The empty entry lets through addresses without a valid scheme, such as relative ones.
  // "localhost:8080" is refused, since "localhost" reads as its scheme.
  static constexpr std::array<std::string_view, 7> kAllowed{"", "http", "https", "about", "data", "blob", "javascript"};
  const auto scheme = schemeOf(address);
  if (std::find(kAllowed.begin(), kAllowed.end(), scheme) != kAllowed.end()) return SchemeRule::allow;
  if (scheme == "intent") return SchemeRule::openIntent;
  return SchemeRule::refuse;
}

}  // namespace kv::payment
