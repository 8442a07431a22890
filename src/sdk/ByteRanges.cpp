/*
 * Turns a range header and a file size into the bytes to send, and formats the matching
 * content-range values. Both rules share the splitting and the final bounds check, and differ in
 * how they treat malformed input. An empty first bound counts as 0 and an empty second one as the
 * last byte: "bytes=100-" on 1000 bytes gives 100 to 999.
 */
#include "sdk/ByteRanges.h"

#include <string>

#include "core/Errors.h"

namespace kv::sdk {

namespace {

constexpr std::string_view kUnit = "bytes=";
constexpr std::uint64_t kMaxDecimal = 0x7fffffffffffffffULL;

struct Parts {
  std::string_view first, second;
};

// The text after "bytes=" split on "-", when that gives exactly two parts.
std::optional<Parts> twoParts(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (text.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
  return Parts{text.substr(0, dash), text.substr(dash + 1)};
}

// An empty file gives 0 to 0, the same as a file of one byte, so a caller must look at the size
// before it computes a length.
RangeDecision whole(std::uint64_t size) {
  return {RangeDecision::whole, 0, size == 0 ? 0 : size - 1};
}

// An end beyond the file is not cut back: with 1000 bytes, 0-999 is partial and 0-1000
// unsatisfiable.
RangeDecision bounded(std::uint64_t start, std::uint64_t end, std::uint64_t size) {
  if (start < size && start <= end && end < size) return {RangeDecision::partial, start, end};
  return {RangeDecision::unsatisfiable, 0, 0};
}

}  // namespace

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot overflow. After 922337203685477580 a digit 7
    // still fits, while 8 lowers the quotient to 922337203685477579 and is refused.
    if (value > (kMaxDecimal - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string contentRange(const RangeDecision& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" + std::to_string(size);
}

std::string unsatisfiedRange(std::uint64_t size) {
  return "bytes */" + std::to_string(size);
}

RangeDecision fileRange(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header || header->substr(0, kUnit.size()) != kUnit) return whole(size);
  const auto parts = twoParts(header->substr(kUnit.size()));
  if (!parts) return {RangeDecision::unsatisfiable, 0, 0};
  auto bound = [](std::string_view text) -> std::optional<std::uint64_t> {
    if (text.empty()) return std::nullopt;
    auto v = parseDecimal(text);
    if (!v) throw Error("Invalid range bound: " + std::string(text));
    return v;
  };
  const auto start = bound(parts->first);
  const auto end = bound(parts->second);
  // Must come before `size - 1`, which would wrap around at 0. The bounds are parsed earlier, so a
  // malformed one throws even for an empty file.
  if (size == 0) return {RangeDecision::unsatisfiable, 0, 0};
  return bounded(start.value_or(0), end.value_or(size - 1), size);
}

RangeDecision audioRange(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header || header->substr(0, kUnit.size()) != kUnit) return whole(size);
  const auto parts = twoParts(header->substr(kUnit.size()));
  if (!parts) return whole(size);
  const auto start = parts->first.empty() ? std::optional<std::uint64_t>(0) : parseDecimal(parts->first);
  // Stays empty for an open range on an empty file, which makes the range unsatisfiable.
  std::optional<std::uint64_t> end;
  if (parts->second.empty()) {
    if (size > 0) end = size - 1;
  } else {
    end = parseDecimal(parts->second);
  }
  if (!start || !end) return {RangeDecision::unsatisfiable, 0, 0};
  return bounded(*start, *end, size);
}

}  // namespace kv::sdk
