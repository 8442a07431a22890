/*
 * Merges parameters into an address by decoding its query, overwriting or appending by key, and
 * encoding the whole query again. Existing parameters may therefore come out spelled differently,
 * while the part before the query and the fragment are copied as they are.
 */
#include "config/QueryParams.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/Errors.h"
#include "core/Text.h"

namespace kv {

namespace {
// Overwrites in place, so a key keeps its first position and its last value: a=1, b=2, a=3 becomes
// a=3, b=2.
void put(QueryParams& params, std::string key, std::string value) {
  for (auto& [k, v] : params) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  params.emplace_back(std::move(key), std::move(value));
}
}  // namespace

std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, because a negative char would give an index outside kHex. Byte 0xC3 splits into 12
    // and 3 and becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (isAsciiAlnum(ch) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string withQueryParams(const std::string& address, const QueryParams& params) {
  const auto parsed = boost::urls::parse_uri(address);
  if (!parsed) throw Error("not a valid address: " + parsed.error().message());
  const boost::urls::url_view url = *parsed;

  QueryParams merged;
  if (url.has_query() && !url.encoded_query().empty()) {
    // The option reads "+" as a space, matching what formEncode writes.
    for (const auto& p : url.params(boost::urls::encoding_opts(true))) put(merged, p.key, p.value);
  }
  for (const auto& [k, v] : params) put(merged, k, v);

  // Cuts the query and fragment off the end with their marks: for "?a=1#x" that is 3 + 1 + 1 + 1 =
  // 6 characters.
  std::string out(address.substr(0, address.size() - url.encoded_query().size() - url.encoded_fragment().size() -
                                        (url.has_query() ? 1 : 0) - (url.has_fragment() ? 1 : 0)));
  if (!merged.empty()) {
    out += '?';
    for (std::size_t i = 0; i < merged.size(); ++i) {
      if (i > 0) out += '&';
      out += formEncode(merged[i].first) + "=" + formEncode(merged[i].second);
    }
  }
  if (url.has_fragment()) out += "#" + std::string(url.encoded_fragment());
  return out;
}

}  // namespace kv
