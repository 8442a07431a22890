#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::test {

// Rewrites the uncompressed size that a zip archive's local and central headers give for the
// entry `name`, as an archive that lies about its content would. The data stays as it is.
inline void declareEntrySize(std::string& zip, std::string_view name, std::uint32_t size) {
  const auto put32 = [&zip](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const auto get16 = [&zip](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  int patched = 0;
  // Local header: signature PK\3\4, name length at 26, size at 22, name at 30.
  // Central header: signature PK\1\2, name length at 28, size at 24, name at 46.
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && zip.compare(at + 30, get16(at + 26), name) == 0 &&
        get16(at + 26) == name.size()) {
      put32(at + 22, size);
      ++patched;
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && get16(at + 28) == name.size() &&
               zip.compare(at + 46, name.size(), name) == 0) {
      put32(at + 24, size);
      ++patched;
    }
  }
  if (patched != 2) throw std::runtime_error("entry not found once in each header: " + std::string(name));
}

}  // namespace kv::test
