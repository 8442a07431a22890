/*
 * Turns the address a payment ended on into the outcome query handed back to the caller. The
 * address is cut leniently into path and query; the decoded path alone decides between success and
 * failure, and the query only adds order details to a success. An empty address, an unacceptable
 * host or port, or another path all give the failed outcome. The functions share no mutable state.
 */
#include "payment/OutcomeFromRedirect.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/Text.h"
#include "core/Utf8.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::payment {

namespace {

constexpr Logger kLog{tags::WebViewHelpers};
constexpr const char* kFailed = "kv_pay_status=failed";

// The parts of an address the outcome needs, split the way a browser splits them: gateways put
// brackets, braces, "|", "^" and backticks unescaped into confirmation queries, which browsers load
// as they are, so a strict URI grammar would turn a paid order into a failure.
struct Address {
  std::string path;  // still percent-encoded
  std::string query;
};

bool isSpecialScheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial{"http", "https", "ws", "wss", "ftp", "file"};
  return std::find(kSpecial.begin(), kSpecial.end(), scheme) != kSpecial.end();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes as a browser does: an escape that is not "%" and two hex digits stays as it is,
// bytes that are not UTF-8 become U+FFFD.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  // "%41" becomes "A", while "%4G" and a trailing "%4" are copied unchanged. plusIsSpace is set
  // for form-encoded queries only; in a path a plus sign stays a plus sign.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return toValidUtf8(out);
}

bool validPort(std::string_view port) {
  // The limit of five digits comes before std::stoi, so the number cannot overflow: 99999 still
  // converts and is then refused as above 65535. An empty port, as in "host:", is accepted.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return port.empty() || std::stoi(std::string(port)) <= 65535;
}

bool validHost(std::string_view host, bool special) {
  if (host.empty()) return !special;
  if (host.front() == '[') {
    // Only the characters between the brackets are checked, not their arrangement: "[::1]" passes,
    // "[]" and "[::g]" do not.
    return host.size() > 2 && host.back() == ']' && std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
             return hexValue(c) >= 0 || c == ':' || c == '.';
           });
  }
  constexpr std::string_view kForbidden = " #/:<>?@[\\]^|%";
  return std::none_of(host.begin(), host.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || kForbidden.find(c) != std::string_view::npos;
  });
}

// Whether `authority` ([userinfo@]host[:port]) names a host a browser would go to.
bool validAuthority(std::string_view authority, bool special) {
  // The last "@" ends the user part, so "a@b@host:80" leaves "host:80".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto closing = authority.rfind(']');
  const auto colon = authority.rfind(':');
  std::string_view host = authority;
  // A colon inside brackets belongs to the host. In "[::1]" the last colon stands before the
  // bracket, so there is no port; in "[::1]:443" it stands after it, and 443 is checked as the
  // port.
  if (colon != std::string_view::npos && (closing == std::string_view::npos || colon > closing)) {
    if (!validPort(authority.substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  }
  return validHost(host, special);
}

std::optional<Address> parseAddress(std::string_view input) {
  // Browsers drop surrounding spaces and controls, and tabs and newlines anywhere.
  auto isC0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && isC0OrSpace(input.front())) input.remove_prefix(1);
  while (!input.empty() && isC0OrSpace(input.back())) input.remove_suffix(1);
  // rest below is a view into this string, so text must stay unchanged while the address is being
  // split.
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  std::string_view rest = text;
  // The fragment goes first, so a "?" or ":" after the "#" cannot be taken for a query or a
  // scheme.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  std::string scheme;
  const auto colon = rest.find(':');
  // Without a well-formed scheme the text is treated as relative: "/order-confirmation?ids=7"
  // skips the host check and is split into path and query only.
  if (colon != std::string_view::npos && colon > 0 && isAsciiAlpha(rest[0]) &&
      std::all_of(rest.begin(), rest.begin() + colon,
                  [](char c) { return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; })) {
    scheme = lowerAscii(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  const bool special = isSpecialScheme(scheme);
  auto isSlash = [special](char c) { return c == '/' || (special && c == '\\'); };

  if (!scheme.empty() && (special || rest.starts_with("//"))) {
    if (special && scheme != "file") {
      while (!rest.empty() && isSlash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(std::min<size_t>(2, rest.size()));
    }
    const auto end = std::find_if(rest.begin(), rest.end(), [&](char c) { return isSlash(c) || c == '?'; });
    const auto authority = rest.substr(0, static_cast<size_t>(end - rest.begin()));
    if (!validAuthority(authority, special && scheme != "file")) return std::nullopt;
    rest.remove_prefix(authority.size());
  }

  Address address;
  const auto question = rest.find('?');
  address.path = std::string(rest.substr(0, question));
  // Only the path is changed; backslashes in the query are data and stay.
  if (special) std::replace(address.path.begin(), address.path.end(), '\\', '/');
  if (question != std::string_view::npos) address.query = std::string(rest.substr(question + 1));
  return address;
}

// The first value of `name` in a form-encoded query, as URLSearchParams.get gives it.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  // Names are compared after decoding and the first match wins: "ids=1&ids=2" gives "1". A name
  // without "=" gives an empty text, a missing name gives nullopt.
  while (true) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty() && percentDecode(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string encodeUriComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that c >> 4 stays within 0 to 15; the UTF-8 bytes C3 A9
  // become "%C3%A9".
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
  const auto parsed = parseAddress(address);
  if (!parsed) return kFailed;
  // Decoding and lower-casing let "/Order%2DConfirmation" match. Only the path is searched, so a
  // failure address that carries the marker in its query is still a failure.
  if (lowerAscii(percentDecode(parsed->path, false)).find("order-confirmation") == std::string::npos) {
    kLog.info("Redirect is not order-confirmation (" + std::string(address) + ") → failed");
    return kFailed;
  }
  std::string outcome = "kv_pay_status=success";
  // A missing or empty value is left out and the outcome stays a success.
  // "/order-confirmation?ids=1,2&totalOrderAmount=10.5" gives
  // "kv_pay_status=success&kv_order_ids=1%2C2&kv_order_amount=10.5".
  for (const char* key : {"ids", "totalOrderAmount"}) {
    const auto value = queryValue(parsed->query, key);
    if (!value || value->empty()) continue;
    // The value was decoded by queryValue() and is encoded again here, so an "&" inside it cannot
    // start a new field in the outcome.
    outcome += std::string(key == std::string_view("ids") ? "&kv_order_ids=" : "&kv_order_amount=") +
               encodeUriComponent(*value);
  }
  return outcome;
}

}  // namespace kv::payment
