#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/SdkEntry.h"
#include "core/Observable.h"
#include "core/http/HttpClient.h"

namespace kv::sdk {

namespace asio = boost::asio;

enum class SdkStatus { unknown, downloading, extracting, ready, error };

// Keeps every SDK bundle of the configuration on disk and current: revalidates it by ETag,
// downloads it when it changed or is missing, and unpacks it below static-sdk-assets. An installed
// bundle stays usable when the network is down. A new bundle is unpacked beside the old one and
// swapped in whole, so a failed download or a broken archive never costs the working bundle.
class SdkManager {
 public:
  using Statuses = std::map<std::string, SdkStatus>;

  static SdkManager& instance();

  // A manager of its own (tests); instance() uses the connection and receive time-outs of 30 s
  // and 120 s.
  explicit SdkManager(HttpClientOptions options = defaultClientOptions());

  // True when the SDK's files are on disk and usable (status `ready`), false otherwise (`error`).
  // Never throws.
  asio::awaitable<bool> ensureSdk(SdkEntry entry);
  // ensureSdk for each entry in order, one after another.
  asio::awaitable<void> ensureAllSdks(std::vector<SdkEntry> entries);

  // Observers subscribe here; only the manager sets it.
  Observable<Statuses>& statuses() { return statuses_; }
  const Observable<Statuses>& statuses() const { return statuses_; }

  static HttpClientOptions defaultClientOptions();
  static std::string bundleUrl(const SdkEntry& entry);
  // <root>/static-sdk-assets/<last segment of localPath>; throws kv::Error when that would not
  // lie strictly inside static-sdk-assets.
  static std::filesystem::path sdkFolder(const SdkEntry& entry);
  static std::filesystem::path mainFilePath(const SdkEntry& entry);

 private:
  void setStatus(const std::string& id, SdkStatus status);
  asio::awaitable<std::optional<std::string>> fetchRemoteEtag(const SdkEntry& entry);
  asio::awaitable<std::optional<std::string>> storedEtag(const SdkEntry& entry);
  asio::awaitable<std::optional<std::string>> downloadBundle(const SdkEntry& entry);
  asio::awaitable<void> extractBundle(const SdkEntry& entry, std::string bytes);

  HttpClient client_;
  Observable<Statuses> statuses_;
};

}  // namespace kv::sdk
