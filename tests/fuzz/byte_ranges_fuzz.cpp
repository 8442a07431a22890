// Range headers against files of every size: a decision is either an error or bounds inside the
// file, and the content-range texts follow from it.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FuzzCheck.h"
#include "core/Errors.h"
#include "sdk/ByteRanges.h"

using namespace kv::sdk;

namespace {

void checkDecision(const RangeDecision& d, std::uint64_t size) {
  if (d.kind == RangeDecision::partial) {
    KV_FUZZ_CHECK(d.start <= d.end && d.end < size);
    (void)contentRange(d, size);
  }
  if (d.kind == RangeDecision::whole && size > 0) KV_FUZZ_CHECK(d.start == 0 && d.end == size - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t fileSize;
  std::memcpy(&fileSize, data, 8);
  // Small sizes matter most; keep some of the huge ones.
  if (fileSize & 1) fileSize >>= 40;
  const std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
  try {
    checkDecision(fileRange(header, fileSize), fileSize);
  } catch (const kv::Error&) {
  }
  checkDecision(audioRange(header, fileSize), fileSize);
  if (auto n = parseDecimal(header)) KV_FUZZ_CHECK(*n <= static_cast<std::uint64_t>(INT64_MAX));
  return 0;
}
