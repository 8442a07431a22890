#include "payment/OutcomeFromRedirect.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

#include "core/Text.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::payment {

namespace {
constexpr Logger kLog{tags::WebViewHelpers};
constexpr const char* kFailed = "kv_pay_status=failed";
}  // namespace

std::string encodeUriComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isAsciiAlnum(static_cast<char>(c)) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string outcomeFromRedirect(std::string_view address) {
  if (address.empty()) {
    kLog.info("No post-payment redirect captured → treating as failed");
    return kFailed;
  }
  auto parsed = boost::urls::parse_uri_reference(address);
  if (!parsed) return kFailed;
  const std::string path = lowerAscii(parsed->path());
  if (path.find("order-confirmation") == std::string::npos) {
    kLog.info("Redirect is not order-confirmation (" + std::string(address) + ") → failed");
    return kFailed;
  }
  std::string outcome = "kv_pay_status=success";
  auto params = parsed->params();
  for (const char* key : {"ids", "totalOrderAmount"}) {
    auto it = params.find(key);
    if (it == params.end() || !(*it).has_value || (*it).value.empty()) continue;
    outcome += std::string(key == std::string_view("ids") ? "&kv_order_ids=" : "&kv_order_amount=") +
               encodeUriComponent((*it).value);
  }
  return outcome;
}

}  // namespace kv::payment
