/*
 * Keeps encrypted JSON records and downloaded files in per-namespace folders under the application
 * support directory. init has to come first: it prepares the folders, clears leftovers, opens the
 * service for use and then reads the download root from a stored record. Records pass from save
 * through writeJson, which encrypts them, to writeWhole; readJson goes the other way and readData
 * unwraps the data part. Record and download writes share one strand on the worker pool, so they
 * do not overlap, while reads, deletes and listings run in the calling coroutine. Downloads go
 * below the chosen root, or the namespace folder when none is set.
 */
#include "storage/LocalStorageService.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/FileModes.h"
#include "core/Runtime.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/Ports.h"
#include "storage/AtomicFile.h"
#include "storage/CryptoService.h"
#include "storage/IsoTime.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr Logger kLog{tags::Storage};

std::unique_ptr<LocalStorageService>& slot() {
  // The service's write strand runs on the runtime's worker pool: create the runtime first so
  // that it is destroyed after the service at exit.
  Runtime::instance();
  static std::unique_ptr<LocalStorageService> service;
  return service;
}

// Parameters are taken by value because the coroutine frame must own them while the task waits on
// the strand. The body does not suspend, so one write ends before the next on the strand begins.
asio::awaitable<void> writeTask(fs::path file, std::string bytes, FileAccess access) {
  writeFileAtomically(file, bytes, access);
  co_return;
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Removes a file or link; a folder (or nothing) is left alone and gives false.
bool removeFileOnly(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder counts as a link and is removed
  // without touching its target.
  const auto status = fs::symlink_status(p, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
  return fs::remove(p, ec);
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

LocalStorageService& LocalStorageService::instance() {
  auto& s = slot();
  if (!s) s.reset(new LocalStorageService());
  return *s;
}

void LocalStorageService::resetForTests() {
  slot().reset(new LocalStorageService());
}

LocalStorageService::LocalStorageService() : writes_(asio::make_strand(Runtime::instance().workers().get_executor())) {}

void LocalStorageService::requireInitialized() const {
  if (!initialized_) {
    throw StateError("LocalStorageService not initialized. Call LocalStorageService.instance.init() first.");
  }
}

asio::awaitable<void> LocalStorageService::init() {
  if (initialized_) co_return;
  fs::path root;
  try {
    root = platform::paths().applicationSupportDir();
  } catch (const std::exception& e) {
    throw Error("Unable to get application support directory");
  }
  if (root.empty()) throw Error("Unable to get application support directory");
  root = fs::absolute(root).lexically_normal();
  // Records, logs and the server's key live here: nobody but the user reads it.
  ensurePrivateFolder(root);
  for (auto ns : kStorageNamespaces) fs::create_directories(root / folderName(ns));
  // Temporary files of writes that a killed process left behind, before anything writes again;
  // records an older version left readable to others are made private.
  std::function<std::size_t()> sweep = [root] {
    for (auto ns : {StorageNamespace::global, StorageNamespace::projects}) tightenTree(root / folderName(ns));
    return removeAtomicWriteLeftovers(root);
  };
  // Walking the tree can take long, so it runs on a worker. initialized_ is still false meanwhile,
  // which keeps this service's own writes from creating temporary files that the sweep would
  // delete.
  const std::size_t swept = co_await Runtime::instance().onWorker(sweep);
  if (swept > 0) kLog.info("Removed " + std::to_string(swept) + " unfinished writes");
  root_ = root;
  // Must be set before loadDownloadRootConfig, whose readData call throws StateError on an
  // uninitialised service. A failure above leaves the flag false, so init can be called again.
  initialized_ = true;
  kLog.success("Initialized at " + root_.string());
  co_await loadDownloadRootConfig();
}

const fs::path& LocalStorageService::rootPath() const {
  requireInitialized();
  return root_;
}

fs::path LocalStorageService::namespaceFolder(StorageNamespace ns) const {
  return rootPath() / folderName(ns);
}

fs::path LocalStorageService::keyFilePath(StorageNamespace ns, std::string_view key) const {
  return kv::keyFilePath(namespaceFolder(ns), key);
}

asio::awaitable<void> LocalStorageService::writeWhole(fs::path file, std::string bytes, FileAccess access) {
  // The caller is suspended rather than blocked while the strand writes; an exception from
  // writeTask is rethrown here.
  co_await asio::co_spawn(writes_, writeTask(std::move(file), std::move(bytes), access), asio::use_awaitable);
}

asio::awaitable<void> LocalStorageService::writeJson(StorageNamespace ns, std::string key, Json record) {
  requireInitialized();
  const fs::path file = keyFilePath(ns, key);
  fs::create_directories(file.parent_path());
  // Encryption comes before the write, so when it throws, the old record stays as it was.
  std::string text = co_await CryptoService::instance().encryptJson(std::move(record));
  co_await writeWhole(file, std::move(text), FileAccess::ownerOnly);
}

asio::awaitable<std::optional<LocalStorageService::Json>> LocalStorageService::readJson(StorageNamespace ns,
                                                                                        std::string key) {
  requireInitialized();
  const fs::path file = keyFilePath(ns, key);
  // A missing file is a normal empty result and is not logged. A file that fails to decrypt, parse
  // or hold an object is logged and also gives nullopt, so callers cannot tell the two apart.
  if (!pathExists(file)) co_return std::nullopt;
  // Decrypted in place: records are small, and no co_await may sit inside the try (GCC 12
  // mishandles awaited temporaries there).
  std::optional<Json> value;
  try {
    value = Json::parse(CryptoService::instance().cipher().decryptText(readWholeFile(file)));
    if (!value->is_object()) throw Error("Record is not a JSON object");
  } catch (const std::exception& e) {
    kLog.error("readJson error for " + key, e);
    value.reset();
  }
  co_return value;
}

asio::awaitable<void> LocalStorageService::save(StorageNamespace ns, std::string key, Json data,
                                                std::optional<std::string> etag) {
  requireInitialized();
  const std::string now = formatUtcIso(Clock::instance().now());
  std::string createdAt = now;
  // An update keeps the first createdAt: a record made at 09:00 and saved again at 10:00 has
  // createdAt 09:00 and updatedAt 10:00. When the old record is unreadable, readJson gives nothing
  // and createdAt starts again at now.
  if (pathExists(keyFilePath(ns, key))) {
    if (auto old = co_await readJson(ns, key)) {
      if (auto it = old->find("createdAt"); it != old->end()) {
        if (!it->is_string()) throw Error("The stored record's createdAt is not a text");
        createdAt = it->get<std::string>();
      }
    }
  }
  Json envelope = Json::object();
  envelope["createdAt"] = createdAt;
  envelope["updatedAt"] = now;
  if (etag) envelope["etag"] = *etag;
  envelope["data"] = std::move(data);
  co_await writeJson(ns, std::move(key), std::move(envelope));
}

asio::awaitable<std::optional<LocalStorageService::Json>> LocalStorageService::readData(std::string key) {
  requireInitialized();
  auto record = co_await readJson(StorageNamespace::global, std::move(key));
  if (!record) co_return std::nullopt;
  if (auto it = record->find("data"); it != record->end()) co_return *it;
  co_return record;
}

asio::awaitable<bool> LocalStorageService::deleteKey(StorageNamespace ns, std::string key) {
  requireInitialized();
  const fs::path file = keyFilePath(ns, key);
  if (!isRegularFile(file)) co_return false;
  fs::remove(file);
  co_return true;
}

asio::awaitable<std::vector<std::string>> LocalStorageService::listKeys(StorageNamespace ns,
                                                                        std::optional<std::string> subPath) {
  requireInitialized();
  std::vector<std::string> out;
  std::optional<fs::path> folder = namespaceFolder(ns);
  if (subPath) folder = resolveInside(*folder, *subPath, true);
  // A subPath that resolveInside does not accept gives an empty list rather than an error.
  if (!folder) co_return out;
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) co_return out;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    std::error_code typeEc;
    if (!entry.is_regular_file(typeEc)) continue;
    std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".enc") != 0) continue;
    // The search goes on from the erased position, so repeated endings go too: "a.enc.enc" is
    // listed as "a".
    for (auto pos = name.find(".enc"); pos != std::string::npos; pos = name.find(".enc", pos)) name.erase(pos, 4);
    out.push_back(std::move(name));
  }
  co_return out;
}

asio::awaitable<void> LocalStorageService::clearProject(std::string projectId) {
  requireInitialized();
  std::vector<fs::path> bases{namespaceFolder(StorageNamespace::projects),
                              namespaceFolder(StorageNamespace::downloadedFiles)};
  if (downloadRoot_) bases.push_back(*downloadRoot_);
  for (const auto& base : bases) {
    // A projectId that does not resolve inside a base is skipped for that base, and a missing
    // folder is no error. A failing remove_all throws and leaves the later bases uncleared.
    const auto folder = resolveInside(base, projectId);
    if (folder && pathExists(*folder)) fs::remove_all(*folder);
  }
  co_return;
}

asio::awaitable<void> LocalStorageService::loadDownloadRootConfig() {
  try {
    auto data = co_await readData("download_root");
    if (!data || !data->is_object()) {
      downloadRoot_.reset();
      co_return;
    }
    std::optional<fs::path> active;
    if (auto it = data->find("activePath"); it != data->end() && !it->is_null()) {
      if (!it->is_string()) throw Error("activePath is not a text");
      fs::path p = it->get<std::string>();
      // A relative folder would depend on the process's working folder.
      if (!p.is_absolute()) throw Error("activePath is not an absolute path");
      active = p.lexically_normal();
    }
    // Assigned after the checks: a bad activePath throws to the handler below, which logs it and
    // leaves the previous root in place. A missing or null activePath clears the root.
    downloadRoot_ = active;
    kLog.info("Download root config loaded: active=" + (active ? active->string() : std::string("null")));
  } catch (const std::exception& e) {
    kLog.error("Failed to load download root config", e);
  }
}

fs::path LocalStorageService::filePathFor(StorageNamespace ns, std::string_view relativePath) const {
  requireInitialized();
  if (!relativePath.empty() && relativePath.front() == '/') throw UnsafePathError();
  // System calls stop at a NUL, so a name holding one would reach the disk cut short.
  if (relativePath.find('\0') != std::string_view::npos) throw UnsafePathError();
  auto segments = splitPath(relativePath);
  fs::path base;
  if (ns == StorageNamespace::staticSdkAssets) {
    base = namespaceFolder(ns);
  } else {
    // The bound leaves out the file name: for "a/b/c.txt" the folders a and b are sanitised and
    // c.txt stays as given. Written as i + 1 < size it also holds for an empty list, where size -
    // 1 would wrap.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) segments[i] = sanitizeSegment(segments[i]);
    base = ns == StorageNamespace::downloadedFiles && downloadRoot_ ? *downloadRoot_ : namespaceFolder(ns);
  }
  auto path = joinInside(base, segments);
  if (!path) throw UnsafePathError();
  return *path;
}

fs::path LocalStorageService::downloadedFilesRoot() const {
  requireInitialized();
  return downloadRoot_ ? *downloadRoot_ : namespaceFolder(StorageNamespace::downloadedFiles);
}

const std::optional<fs::path>& LocalStorageService::downloadRoot() const {
  requireInitialized();
  return downloadRoot_;
}

asio::awaitable<fs::path> LocalStorageService::saveDownloadedFile(std::string relativePath, std::string bytes) {
  const fs::path path = filePathFor(StorageNamespace::downloadedFiles, relativePath);
  fs::create_directories(path.parent_path());
  // A page's download is the user's file, like one any other program saves.
  co_await writeWhole(path, std::move(bytes), FileAccess::userUmask);
  co_return path;
}

asio::awaitable<bool> LocalStorageService::deleteDownloadedFile(std::string relativePath) {
  requireInitialized();
  try {
    const fs::path path = filePathFor(StorageNamespace::downloadedFiles, relativePath);
    if (removeFileOnly(path)) co_return true;
  } catch (const UnsafePathError&) {
  }
  if (!downloadRoot_) co_return false;
  // filePathFor sanitises folder names, so this second pass tries the path as given, first below
  // the chosen root and then below the namespace folder, which may still hold files saved before
  // the root was set. A path refused by the first try also ends up here.
  for (const auto& base : {*downloadRoot_, namespaceFolder(StorageNamespace::downloadedFiles)}) {
    const auto candidate = resolveInside(base, relativePath);
    if (candidate && removeFileOnly(*candidate)) co_return true;
  }
  co_return false;
}

fs::path LocalStorageService::resolveDownloadedFilePath(std::string_view relativePath) const {
  requireInitialized();
  const auto a = resolveInside(downloadedFilesRoot(), relativePath);
  if (!a) throw UnsafePathError();
  // With a chosen root, a file missing there is looked for in the namespace folder. If neither has
  // it, the first path is returned, so the result may name a file that does not exist.
  if (downloadRoot_ && !pathExists(*a)) {
    const auto b = resolveInside(namespaceFolder(StorageNamespace::downloadedFiles), relativePath);
    if (b && pathExists(*b)) return *b;
  }
  return *a;
}

}  // namespace kv
