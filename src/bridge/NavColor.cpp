/*
 * Turns a page's colour text into a 32-bit value, rejecting malformed text with nullopt.
 */
#include "bridge/NavColor.h"

#include <cctype>
#include <charconv>
#include <string>

namespace kv::bridge {

std::optional<std::uint32_t> parseNavColor(std::string_view text) {
  // isspace is undefined for negative char values, hence the cast.
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string digits;
  for (char c : text) {
    if (c != '#') digits += c;
  }
  if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
  // Needed because from_chars would stop quietly at a bad digit.
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::uint32_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // "#336699" gives 0xFF336699; "80336699" keeps its own alpha.
  return digits.size() == 6 ? 0xFF000000u | value : value;
}

}  // namespace kv::bridge
