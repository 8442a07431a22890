// Hex and Base64 decoding of any text: a value or a kv::Error, and what decodes encodes back to
// the same bytes.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "core/Errors.h"
#include "sdk/Hex.h"
#include "storage/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto bytes = kv::sdk::hexToBytes(text);
    KV_FUZZ_CHECK(bytes.size() * 2 == text.size());
  } catch (const kv::Error&) {
  }
  try {
    const auto bytes = kv::base64Decode(text);
    KV_FUZZ_CHECK(kv::base64DecodedSize(text) == bytes.size());
    std::string sliced;
    kv::base64DecodeSlices(
        text, [&](const unsigned char* p, std::size_t n) { sliced.append(reinterpret_cast<const char*>(p), n); });
    KV_FUZZ_CHECK(sliced == bytes);
    KV_FUZZ_CHECK(kv::base64Decode(kv::base64Encode(bytes)) == bytes);
  } catch (const kv::Error&) {
  }
  KV_FUZZ_CHECK(kv::base64Decode(kv::base64Encode(text)) == text);
  return 0;
}
