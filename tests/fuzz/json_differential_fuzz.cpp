// The fast JSON parser held to nlohmann's: the same verdict, the same value with the same number
// types and key order, for every text.
#include <cmath>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "core/CallJson.h"
#include "core/JsonParse.h"

namespace {

using Json = nlohmann::ordered_json;

void checkSame(const Json& a, const Json& b) {
  KV_FUZZ_CHECK(a.type() == b.type());
  if (a.is_object()) {
    KV_FUZZ_CHECK(a.size() == b.size());
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      KV_FUZZ_CHECK(ia.key() == ib.key());
      checkSame(ia.value(), ib.value());
    }
  } else if (a.is_array()) {
    KV_FUZZ_CHECK(a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i) checkSame(a[i], b[i]);
  } else if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    KV_FUZZ_CHECK((std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y)));
  } else {
    KV_FUZZ_CHECK(a == b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Deeper texts are refused before either parser sees them (and nlohmann's recursion is its own).
  if (kv::jsonNestingDepth(text) > kv::kMaxCallDepth) return 0;
  const auto fast = kv::parseOrderedJson(text);
  const auto reference = Json::parse(text, nullptr, false);
  KV_FUZZ_CHECK(fast.is_discarded() == reference.is_discarded());
  if (!fast.is_discarded()) checkSame(fast, reference);
  (void)kv::replyJsonText(fast);
  return 0;
}
