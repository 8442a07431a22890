// The global configuration document: any JSON text gives a configuration or a ConfigFormatError.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "config/GlobalConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  try {
    const auto config = kv::GlobalConfig::parse(document);
    for (const auto& sdk : config.sdks) {
      (void)kv::findSdk(config, sdk.id);
      const auto folder = sdk.assetFolder();
      KV_FUZZ_CHECK(folder.find('/') == std::string::npos);
    }
  } catch (const kv::ConfigFormatError&) {
  }
  return 0;
}
