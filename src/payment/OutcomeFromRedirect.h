#pragma once
#include <string>
#include <string_view>

namespace kv::payment {

// The outcome of a flow that ended on a payment-callback page without an outcome redirect.
inline constexpr const char* kUnverifiedOutcome = "kv_pay_status=unverified";

// The outcome query of a final payment redirect: "kv_pay_status=success" with the order ids and
// amount for an order-confirmation address, "kv_pay_status=failed" for anything else.
std::string outcomeFromRedirect(std::string_view address);

// encodeURIComponent: keeps letters, digits and - _ . ! ~ * ' ( ); percent-encodes the rest.
std::string encodeUriComponent(std::string_view text);

}  // namespace kv::payment
