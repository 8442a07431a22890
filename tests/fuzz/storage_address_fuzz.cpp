// Storage keys and the record addresses of bridge messages: a record file is always a sanitised
// ".enc" file below its namespace folder.
#include <cstdint>
#include <string>

#include "InsideCheck.h"
#include "bridge/BridgeMessage.h"
#include "bridge/StorageAddress.h"
#include "core/Errors.h"
#include "storage/StorageNamespace.h"
#include "storage/StoragePaths.h"

namespace {

// Asserts that a key of arbitrary bytes maps to a file strictly below the projects folder; the
// false passed to checkInside rules out the folder itself.
void checkRecordFile(std::string_view key) {
  const std::filesystem::path folder = "/data/kvshell/projects";
  const auto file = kv::keyFilePath(folder, key);
  checkInside(file, folder, false);
  KV_FUZZ_CHECK(file.filename().string().ends_with(".enc"));
  // The path is checked one component at a time because the allowed set has no slash, so testing
  // the whole relative path would fail on its separators.
  for (const auto& part : file.lexically_relative(folder)) {
    const auto text = part.string();
    KV_FUZZ_CHECK(text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
                  std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkRecordFile(text);
  auto json = kv::bridge::Json::parse(text, nullptr, false);
  // Only a JSON object can be a message; other input has already done its work as a raw key above.
  if (json.is_discarded() || !json.is_object()) return 0;
  try {
    const auto message = kv::bridge::BridgeMessage::fromJson(json);
    // A message may name no record, and then there is no key to check.
    if (auto address = kv::bridge::resolveStorageAddress(message)) {
      (void)kv::folderName(address->ns);
      checkRecordFile(address->key);
    }
  } catch (const kv::Error&) {
  }
  return 0;
}
