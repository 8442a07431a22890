/*
 * Decodes hex text two digits at a time, refusing an odd length first so that reading the second
 * digit of a pair stays inside the text.
 */
#include "sdk/Hex.h"

#include "core/Errors.h"
#include "core/Text.h"

namespace kv::sdk {

std::vector<std::uint8_t> hexToBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) throw Error("Invalid hex text: odd length");
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexDigitValue(hex[i]);
    const int lo = hexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0)
      throw Error("Invalid hex text: not a hex digit at position " + std::to_string(hi < 0 ? i : i + 1));
    // "2f" gives 2 * 16 + 15 = 47.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace kv::sdk
