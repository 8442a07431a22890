// The segment-name scanner against the rule written as a regular expression (on short names
// only: the expression recurses once per character).
#include <cstdint>
#include <regex>
#include <string>

#include "FuzzCheck.h"
#include "sdk/ByteRanges.h"
#include "sdk/StreamSessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const auto scanned = kv::sdk::segmentNumber(name);
  if (size > 2000) return 0;
  static const std::regex rule(R"(___(\d+)\.\w+(\?|$))");
  std::smatch m;
  std::optional<std::uint64_t> expected;
  if (std::regex_search(name, m, rule)) expected = kv::sdk::parseDecimal(m[1].str());
  KV_FUZZ_CHECK(scanned == expected);
  return 0;
}
