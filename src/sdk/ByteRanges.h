#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::sdk {

// What a request's `range` header asks of a file of a given size.
struct RangeDecision {
  enum Kind { whole, partial, unsatisfiable };
  Kind kind = whole;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive; meaningful for `whole` (size - 1) and `partial`
};

// The file routes' narrow rule: one "bytes=" range with both bounds inside the file. A bound that
// is not a decimal number throws kv::Error (the request then fails with 500).
RangeDecision fileRange(std::optional<std::string_view> header, std::uint64_t size);

// The decrypting audio route's rule: a header that does not split into two parts is ignored (whole
// file); a bound that is not a decimal number is unsatisfiable.
RangeDecision audioRange(std::optional<std::string_view> header, std::uint64_t size);

// The content-range values: "bytes <start>-<end>/<size>" and "bytes */<size>".
std::string contentRange(const RangeDecision& range, std::uint64_t size);
std::string unsatisfiedRange(std::uint64_t size);

// A decimal integer of digits only that fits in 63 bits, or nothing.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

}  // namespace kv::sdk
