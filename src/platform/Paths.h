#pragma once
#include <filesystem>
#include <optional>

namespace kv::platform {

// Where the shell keeps its files.
class Paths {
 public:
  virtual ~Paths() = default;
  // The per-user application-support folder (records, bundles, logs, web data). May throw when
  // the platform cannot name one.
  virtual std::filesystem::path applicationSupportDir() = 0;
  // The per-user temporary folder; none when the platform reports none.
  virtual std::optional<std::filesystem::path> temporaryDir() = 0;
};

}  // namespace kv::platform
