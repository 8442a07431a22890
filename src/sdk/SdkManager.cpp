/*
 * Brings an SDK bundle up to date by comparing the server's ETag with the stored one, downloading
 * when they differ or the main file is missing, then unpacking into a staging folder and swapping
 * the result in. ensureSdk drives these steps and publishes each stage through the shared status
 * map. Ordinary failures of the tag request and the download come back as empty results, while
 * errors from unpacking or storage reach ensureSdk, which then judges by the main file still on
 * disk. The new tag is stored after the swap, so a failed unpack is tried again on the next run.
 */
#include "sdk/SdkManager.h"

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "sdk/BundleArchive.h"
#include "storage/IsoTime.h"
#include "storage/LocalStorageService.h"

namespace kv::sdk {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLog{tags::SdkManager};

constexpr std::uint64_t kMaxBundleBytes = 512ull << 20;

std::string etagKey(const SdkEntry& entry) {
  return "sdk-etag-" + entry.id;
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void removeAllQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

SdkManager& SdkManager::instance() {
  static SdkManager* manager = new SdkManager();  // lives for the process, with its client
  return *manager;
}

HttpClientOptions SdkManager::defaultClientOptions() {
  HttpClientOptions o;
  o.connectTimeout = std::chrono::seconds(30);
  o.receiveTimeout = std::chrono::seconds(120);
  return o;
}

SdkManager::SdkManager(HttpClientOptions options) : client_(std::move(options)) {}

std::string SdkManager::bundleUrl(const SdkEntry& entry) {
  return entry.remoteCdnUrl + entry.remotePath;
}

// An empty name or "." would resolve to static-sdk-assets itself and ".." to its parent, while an
// absolute name would replace the left side of the path operator. extractBundle replaces this
// whole folder, so such names must fail here.
fs::path SdkManager::sdkFolder(const SdkEntry& entry) {
  const std::string name = entry.assetFolder();
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
      fs::path(name).is_absolute()) {
    throw Error("SDK folder of " + entry.id + " would not lie inside static-sdk-assets: \"" + entry.localPath + "\"");
  }
  return LocalStorageService::instance().namespaceFolder(StorageNamespace::staticSdkAssets) / name;
}

// Appends mainFile segment by segment and skips empty ones, so "/dist//a.js" becomes
// <folder>/dist/a.js; appended whole, its leading slash would discard the folder. An empty
// mainFile yields the folder itself, which isFile rejects.
fs::path SdkManager::mainFilePath(const SdkEntry& entry) {
  fs::path p = sdkFolder(entry);
  std::size_t pos = 0;
  const std::string& m = entry.mainFile;
  while (pos <= m.size()) {
    const auto slash = m.find('/', pos);
    const auto seg = m.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!seg.empty()) p /= seg;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return p;
}

// Changes a copy and hands it back through set, because editing the map in place would bypass the
// observable.
void SdkManager::setStatus(const std::string& id, SdkStatus status) {
  auto next = statuses_.get();
  next[id] = status;
  statuses_.set(std::move(next));
}

asio::awaitable<bool> SdkManager::ensureSdk(SdkEntry entry) {
  setStatus(entry.id, SdkStatus::unknown);
  bool folderChecked = false;
  std::exception_ptr failure;
  try {
    const auto mainFile = mainFilePath(entry);
    folderChecked = true;
    const bool installed = isFile(mainFile);
    const auto remote = co_await fetchRemoteEtag(entry);
    const auto stored = co_await storedEtag(entry);
    // Without a remote tag an installed bundle is kept as it is. With one, a missing stored tag
    // counts as different: remote "a1" and nothing stored leads to a download even when the files
    // are there.
    if ((!remote || remote == stored) && installed) {
      setStatus(entry.id, SdkStatus::ready);
      co_return true;
    }
    setStatus(entry.id, SdkStatus::downloading);
    auto bytes = co_await downloadBundle(entry);
    if (!bytes) {
      // A failed download leaves the folder untouched, so the answer is whatever was installed
      // before.
      setStatus(entry.id, installed ? SdkStatus::ready : SdkStatus::error);
      co_return installed;
    }
    setStatus(entry.id, SdkStatus::extracting);
    co_await extractBundle(entry, std::move(*bytes));
    // Runs after the swap: had extraction thrown, the old tag would remain and the next run would
    // download again. The tag was read before the download, so a bundle replaced on the server in
    // between also shows up as a difference next time.
    if (remote) {
      nlohmann::ordered_json record{{"etag", *remote}, {"updatedAt", formatLocalIso(Clock::instance().now())}};
      co_await LocalStorageService::instance().writeJson(StorageNamespace::global, etagKey(entry), std::move(record));
    }
    setStatus(entry.id, SdkStatus::ready);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  kLog.error(entry.id, failure);
  bool usable = false;
  // If mainFilePath itself threw, the entry has no valid folder to look in and ends as error.
  // Otherwise the disk is asked again, since the failure may have come before or after the swap.
  if (folderChecked) {
    try {
      usable = isFile(mainFilePath(entry));
    } catch (...) {
    }
  }
  setStatus(entry.id, usable ? SdkStatus::ready : SdkStatus::error);
  co_return usable;
}

asio::awaitable<void> SdkManager::ensureAllSdks(std::vector<SdkEntry> entries) {
  // The result is dropped, so one SDK that fails does not keep the later ones from being tried.
  for (auto& e : entries) co_await ensureSdk(std::move(e));
}

asio::awaitable<std::optional<std::string>> SdkManager::fetchRemoteEtag(const SdkEntry& entry) {
  try {
    HttpRequest request;
    request.method = "HEAD";
    request.url = bundleUrl(entry);
    request.httpsOnly = true;
    request.acceptStatus = [](int status) { return status < 400; };
    const auto response = co_await client_.request(std::move(request));
    const auto values = response.headerValues("etag");
    // Thrown inside the try, so an ambiguous answer ends as a warning and an empty result, like a
    // network failure.
    if (values.size() > 1) throw Error("the answer holds more than one ETag header");
    if (values.empty()) co_return std::nullopt;
    co_return values.front();
  } catch (const std::exception& e) {
    kLog.warn("ETag check failed for " + entry.id + ": " + errorText(e));
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> SdkManager::storedEtag(const SdkEntry& entry) {
  const auto record = co_await LocalStorageService::instance().readJson(StorageNamespace::global, etagKey(entry));
  if (!record) co_return std::nullopt;
  const auto it = record->find("etag");
  if (it == record->end() || !it->is_string()) co_return std::nullopt;
  co_return it->get<std::string>();
}

asio::awaitable<std::optional<std::string>> SdkManager::downloadBundle(const SdkEntry& entry) {
  HttpResponse response;
  try {
    HttpRequest request;
    request.url = bundleUrl(entry);
    request.responseType = HttpResponseType::bytes;
    // A bundle is trusted for its TLS connection alone, and is held whole in memory until unpacked.
    request.httpsOnly = true;
    request.maxBodyBytes = kMaxBundleBytes;
    response = co_await client_.request(std::move(request));
  } catch (const std::exception& e) {
    kLog.error("Download failed for " + entry.id, e);
    co_return std::nullopt;
  }
  // Success means exactly 200 with a body; a 204 or a partial 206 is treated as a failed download.
  if (response.status != 200 || response.body.empty()) co_return std::nullopt;
  co_return std::move(response.body);
}

asio::awaitable<void> SdkManager::extractBundle(const SdkEntry& entry, std::string bytes) {
  const fs::path folder = sdkFolder(entry);
  const fs::path staging = bundleStagingFolder(LocalStorageService::instance().rootPath());
  const fs::path incoming = staging / folder.filename();
  // std::function needs a copyable closure; through the shared pointer its copies refer to one
  // buffer instead of duplicating up to 512 MiB.
  auto archive = std::make_shared<const std::string>(std::move(bytes));
  // The whole archive is unpacked outside every served folder first; only a complete one replaces
  // the SDK folder. (Named closures: GCC 12 frees closure temporaries inside co_await expressions
  // twice.)
  std::function<void()> unpack = [archive, incoming] {
    // Staging uses the same path on each run for an SDK, so remains of an interrupted run are
    // cleared before unpacking.
    removeAllQuietly(incoming);
    try {
      unpackBundle(*archive, incoming);
    } catch (...) {
      removeAllQuietly(incoming);
      throw;
    }
  };
  co_await Runtime::instance().onWorker(unpack);
  std::optional<fs::path> old;
  try {
    old = swapFolderIn(incoming, folder);
  } catch (...) {
    removeAllQuietly(incoming);
    throw;
  }
  // An empty result means there is no displaced folder to delete.
  if (!old) co_return;
  std::function<void()> removeOld = [old = *old] { removeAllQuietly(old); };
  co_await Runtime::instance().onWorker(removeOld);
}

}  // namespace kv::sdk
