#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

namespace asio = boost::asio;

// The build variant from the asset "app_variant.json": the project this build is bound to, and
// dev servers that replace downloaded bundles (dev mode). Filled once at start.
class AppVariant {
 public:
  using DevServers = std::vector<std::pair<std::string, std::string>>;  // SDK id -> page address, file order

  static AppVariant& instance();

  // Reads <assetsDir>/app_variant.json. Never throws: a missing or malformed file gives the
  // production variant without a fixed project id. Completes without suspending, so a service
  // started after it in the same start-up step already sees the variant.
  asio::awaitable<void> load();
  // The same for a given file.
  void loadFrom(const std::filesystem::path& file);

  const std::optional<std::string>& fixedProjectId() const { return fixedProjectId_; }
  const DevServers& devServers() const { return devServers_; }
  std::optional<std::string> devServerFor(std::string_view sdkId) const;
  bool isDevMode() const { return !devServers_.empty(); }

  // Test only: back to the state before load.
  static void resetForTests();

 private:
  AppVariant() = default;

  std::optional<std::string> fixedProjectId_;
  DevServers devServers_;
};

}  // namespace kv
