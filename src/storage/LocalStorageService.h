#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "storage/AtomicFile.h"
#include "storage/StorageNamespace.h"
#include "storage/StoragePaths.h"

namespace kv {

namespace asio = boost::asio;

// Owns everything the shell keeps below the application-support folder: encrypted JSON records
// addressed by namespace and key, plain files of bundles and downloads, and the page-chosen
// download root. Every operation but init throws StateError before init.
//
// Paths from pages (relative paths, sub-paths, project ids) must stay inside their base folder:
// reads of a path that leaves it give absent/false/empty, writes throw UnsafePathError.
class LocalStorageService {
 public:
  using Json = nlohmann::ordered_json;

  static LocalStorageService& instance();

  // Resolves the folder, creates the four namespace folders, loads the download root. Idempotent.
  asio::awaitable<void> init();
  bool initialized() const { return initialized_; }

  // Records.
  asio::awaitable<void> writeJson(StorageNamespace ns, std::string key, Json record);
  asio::awaitable<std::optional<Json>> readJson(StorageNamespace ns, std::string key);
  // Writes the envelope {createdAt, updatedAt, etag?, data}.
  asio::awaitable<void> save(StorageNamespace ns, std::string key, Json data,
                             std::optional<std::string> etag = std::nullopt);
  // The `data` member of the global record `key`, or the whole record when it has none.
  asio::awaitable<std::optional<Json>> readData(std::string key);
  asio::awaitable<bool> deleteKey(StorageNamespace ns, std::string key);
  asio::awaitable<std::vector<std::string>> listKeys(StorageNamespace ns,
                                                     std::optional<std::string> subPath = std::nullopt);
  asio::awaitable<void> clearProject(std::string projectId);
  // Re-reads the download root from the global record "download_root". Never throws.
  asio::awaitable<void> loadDownloadRootConfig();

  // Plain files and paths.
  const std::filesystem::path& rootPath() const;
  std::filesystem::path namespaceFolder(StorageNamespace ns) const;
  // The record file of a key (the key is sanitised, so it never leaves the namespace folder).
  std::filesystem::path keyFilePath(StorageNamespace ns, std::string_view key) const;
  // Absolute path of a plain file. Throws UnsafePathError for a path that leaves its base; the
  // file server and other readers treat that as "not found".
  std::filesystem::path filePathFor(StorageNamespace ns, std::string_view relativePath) const;
  std::filesystem::path downloadedFilesRoot() const;
  const std::optional<std::filesystem::path>& downloadRoot() const;
  asio::awaitable<std::filesystem::path> saveDownloadedFile(std::string relativePath, std::string bytes);
  asio::awaitable<bool> deleteDownloadedFile(std::string relativePath);
  // Where the file is, or would be. Throws UnsafePathError like filePathFor.
  std::filesystem::path resolveDownloadedFilePath(std::string_view relativePath) const;

  // Test only: a fresh, uninitialised service.
  static void resetForTests();

 private:
  LocalStorageService();
  void requireInitialized() const;
  // Runs the whole-file write on the worker pool, one write after another in call order.
  asio::awaitable<void> writeWhole(std::filesystem::path file, std::string bytes, FileAccess access);

  bool initialized_ = false;
  std::filesystem::path root_;
  std::optional<std::filesystem::path> downloadRoot_;
  asio::strand<asio::thread_pool::executor_type> writes_;
};

}  // namespace kv
