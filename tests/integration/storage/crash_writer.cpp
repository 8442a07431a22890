// Saves the same records over and over until it is killed; used by the crash-safety test.
#include <cstdio>
#include <string>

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
  std::printf("ready\n");
  std::fflush(stdout);
  for (long round = 0;; ++round) {
    for (int k = 0; k < 8; ++k) {
      // Sizes change every round so a torn write would show as a damaged record.
      nlohmann::ordered_json data = {{"round", round}, {"fill", std::string(200 + (round * 37 + k * 101) % 3000, 'x')}};
      runOnLoop(storage.save(kv::StorageNamespace::projects, "p1/key" + std::to_string(k), std::move(data)));
    }
  }
}
