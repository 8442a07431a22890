/*
 * Answers page calls that unpack, list, read, check and delete files on the local disk. Unpacking,
 * listing, deleting and reading run on a worker, in closures that own copies of their paths, and
 * the coroutine builds the reply when the result is back. Errors take two forms: the zip, list,
 * delete and support-folder actions answer with a failure object, while the existence checks give
 * false and the file read gives null, with the cause going to the log.
 */
#include <filesystem>

#include "bridge/ActionTable.h"
#include "bridge/CaughtError.h"
#include "bridge/DirListing.h"
#include "bridge/PayloadMembers.h"
#include "bridge/SandboxedDelete.h"
#include "bridge/ZipExtract.h"
#include "core/Runtime.h"
#include "core/Utf8.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "storage/AtomicFile.h"
#include "storage/LocalStorageService.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using A = BridgeActionFromSdk;

constexpr Logger kProbe{tags::FsProbe};

bool isFile(const fs::path& path) {
  // Follows symbolic links, so a link to a regular file counts. A missing path gives false, but
  // other lookup errors can throw, so callers need a catch around it.
  return fs::is_regular_file(fs::status(path));
}

asio::awaitable<Json> extractZipAction(BridgeContext&, const ActionCall& call) {
  try {
    const Json& payload = objectPayload(call.map);
    auto zipPath = optionalText(payload, "zipPath");
    auto destDir = optionalText(payload, "destDir");
    // Wiping is the default: a page that wants to keep the folder's earlier contents must send
    // false.
    const bool wipeDest = optionalBool(payload, "wipeDest").value_or(true);
    if (!zipPath || zipPath->empty()) co_return failure("Missing \"zipPath\" in payload");
    if (!isFile(*zipPath)) co_return failure("ZIP not found at " + *zipPath);
    // A destDir made only of white space counts as absent. The fallback is a sibling of the
    // archive: "/data/in/pack.zip" unpacks into "/data/in/extracted". A named folder is used as
    // sent, without trimming.
    const bool named = destDir && destDir->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
    const fs::path destination = named ? fs::path(*destDir) : fs::path(*zipPath).parent_path() / "extracted";
    auto work = [zip = fs::path(*zipPath), destination, wipeDest] {
      // symlink_status looks at the entry itself, so a dangling link is found too, and remove_all
      // then removes the link and not what it points to. The wipe has to come before the folder is
      // created again.
      if (wipeDest && fs::exists(fs::symlink_status(destination))) fs::remove_all(destination);
      fs::create_directories(destination);
      return extractZip(zip, destination);
    };
    const std::size_t count = co_await Runtime::instance().onWorker(std::move(work));
    Json reply = success();
    reply["extractDir"] = destination.string();
    reply["fileCount"] = count;
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

asio::awaitable<Json> listDir(BridgeContext&, const ActionCall& call) {
  try {
    const Json& payload = objectPayload(call.map);
    auto path = optionalText(payload, "path");
    const bool recursive = optionalBool(payload, "recursive").value_or(false);
    if (!path || path->empty()) co_return failure("Missing \"path\" in payload");
    // Checked before the worker is involved, so a path that is missing or is no folder gets this
    // message and not an exception's text.
    if (!fs::is_directory(*path)) co_return failure("Directory not found: " + *path);
    auto work = [folder = fs::path(*path), recursive] { return listDirectory(folder, recursive); };
    Json entries = co_await Runtime::instance().onWorker(std::move(work));
    Json reply = success();
    reply["entries"] = std::move(entries);
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

asio::awaitable<Json> deletePathAction(BridgeContext&, const ActionCall& call) {
  try {
    auto path = optionalText(objectPayload(call.map), "path");
    if (!path || path->empty()) co_return failure("Missing \"path\" in payload");
    // Both paths go through the same normalisation before they are compared, and the worker
    // deletes exactly the target that was checked. Passing the raw text on instead would let the
    // checked path and the deleted path differ.
    const fs::path sandbox = normalisedPath(LocalStorageService::instance().rootPath());
    const fs::path target = normalisedPath(*path);
    if (auto refusal = refusalToDelete(target, sandbox)) co_return failure(std::move(*refusal));
    auto work = [target] { return deletePath(target); };
    const bool deleted = co_await Runtime::instance().onWorker(std::move(work));
    Json reply = success();
    // Separate from success, which is true whenever deletePath returns without throwing, even if
    // it returns false.
    reply["deleted"] = deleted;
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

// Whether an entry of the wanted kind is at the page's path; failures are logged and give false.
Json probe(const ActionCall& call, const char* what, bool (*kind)(fs::file_status)) {
  // A payload that is not a string throws from here, outside any handling in this function; only
  // file system errors are turned into false.
  auto path = textPayload(call.map);
  if (!path || path->empty()) return false;
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  // A missing entry may also set the error code, yet for an existence check it is an ordinary
  // answer. It is therefore kept out of the log and falls through to the kind test, which gives
  // false.
  if (ec && status.type() != fs::file_type::not_found) {
    kProbe.error(std::string(what) + "(" + *path + ")", fs::filesystem_error(ec.message(), *path, ec));
    return false;
  }
  return kind(status);
}

asio::awaitable<Json> fileExists(BridgeContext&, const ActionCall& call) {
  // The lambda picks the file_status overload and, having no captures, converts to the plain
  // function pointer that probe takes.
  co_return probe(call, "fileExists", [](fs::file_status s) { return fs::is_regular_file(s); });
}

asio::awaitable<Json> directoryExists(BridgeContext&, const ActionCall& call) {
  co_return probe(call, "directoryExists", [](fs::file_status s) { return fs::is_directory(s); });
}

// Thrown and caught inside the worker closure of readSystemFile; it reaches the log as an
// exception_ptr and not the page.
class InvalidUtf8Error : public Error {
 public:
  using Error::Error;
};

asio::awaitable<Json> readSystemFile(BridgeContext&, const ActionCall& call) {
  auto path = textPayload(call.map);
  if (!path || path->empty()) co_return Json();
  // The worker gives the text, nothing when there is no file, or the failure.
  auto work = [file = fs::path(*path)]() -> std::pair<Json, std::exception_ptr> {
    // Exceptions travel back as a value beside the text, so the coroutine can log them together
    // with the path and still answer the page.
    try {
      if (!isFile(file)) return {Json(), nullptr};
      std::string bytes = readWholeFile(file);
      // The cleaned text equals the input only if nothing had to be replaced. Invalid bytes must
      // not enter the reply, because the JSON library's dump throws on them by default.
      if (toValidUtf8(bytes) != bytes) throw InvalidUtf8Error("The file is not valid UTF-8: " + file.string());
      return {Json(std::move(bytes)), nullptr};
    } catch (...) {
      return {Json(), std::current_exception()};
    }
  };
  auto [text, error] = co_await Runtime::instance().onWorker(std::move(work));
  // After an error the text is null, the same answer as for a missing file; only the log tells the
  // two apart.
  if (error) kProbe.error("readFileAsString(" + *path + ")", error);
  co_return text;
}

asio::awaitable<Json> getAppSupportDir(BridgeContext&, const ActionCall& call) {
  try {
    Json reply = success();
    reply["path"] = LocalStorageService::instance().rootPath().string();
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

}  // namespace

void registerFileSystemActions(ActionTable& table) {
  table.set(A::extractZip, {true, extractZipAction});
  table.set(A::listDir, {true, listDir});
  table.set(A::deletePath, {true, deletePathAction});
  table.set(A::fileExists, {true, fileExists});
  table.set(A::directoryExists, {true, directoryExists});
  table.set(A::readSystemFile, {true, readSystemFile});
  table.set(A::getAppSupportDir, {true, getAppSupportDir});
}

}  // namespace kv::bridge
