// Saves the same records over and over until it is killed; used by the crash-safety test. Each run
// goes on from the highest round it finds, so every save gives a record a new value.
#include <cstdio>
#include <string>

#include "CrashRecords.h"
#include "core/Settings.h"
#include "platform/Ports.h"
#include "platform/XdgPaths.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "tool/RunOnLoop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: storage_crash_writer DATA_DIR\n");
    return 2;
  }
  auto settings = kv::Settings::defaults();
  settings.dataDir = argv[1];
  kv::Settings::setCurrent(settings);
  kv::platform::XdgPaths paths(kv::Settings::current());
  kv::platform::ports().paths = &paths;
  using kv::tool::runOnLoop;
  runOnLoop(kv::CryptoService::instance().init());
  auto& storage = kv::LocalStorageService::instance();
  runOnLoop(storage.init());
  const auto keys = kv::test::crashRecordKeys();
  long round = 0;
  for (const auto& key : keys) {
    if (auto record = runOnLoop(storage.readJson(kv::StorageNamespace::projects, key))) {
      round = std::max(round, (*record)["data"]["round"].get<long>() + 1);
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;; ++round) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      nlohmann::ordered_json data = {{"round", round}, {"fill", kv::test::crashRecordFill(round, k)}};
      runOnLoop(storage.save(kv::StorageNamespace::projects, keys[k], std::move(data)));
    }
  }
}
