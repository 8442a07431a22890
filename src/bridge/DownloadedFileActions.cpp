/*
 * Answers page calls that store, delete or export files. The fetch and base64 actions end in one
 * shared helper, which saves through the storage service and builds the reply; the export action
 * asks the user for a destination and writes there itself. The handlers read their payload members
 * before the try block, so a mistyped member throws out of the coroutine, while later exceptions
 * are turned into a reply by caughtError.
 */
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>

#include "bridge/ActionTable.h"
#include "bridge/CaughtError.h"
#include "bridge/FetchBytes.h"
#include "bridge/PayloadMembers.h"
#include "core/Runtime.h"
#include "platform/Ports.h"
#include "sdk/FileServer.h"
#include "storage/AtomicFile.h"
#include "storage/Base64.h"
#include "storage/LocalStorageService.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

// The file server's address of a downloaded file: the path's first segment as folder and its
// last as file name.
Json localUrlOf(const std::string& path) {
  // "a/b/c.pdf" gives folder "a" and name "c.pdf", dropping the middle. Without a slash, find
  // returns npos and substr takes the whole text, so folder and name are both the full path.
  const std::string folder = path.substr(0, path.find('/'));
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto url = sdk::FileServer::instance().downloadedFileUrl(folder, name);
  // With no address from the server the reply still has its localUrl member, as null.
  return url ? Json(*url) : Json();
}

// Stores the bytes in the downloaded-files area and gives the reply of a saved file.
asio::awaitable<Json> storeDownloaded(std::string path, std::string bytes) {
  auto& storage = LocalStorageService::instance();
  co_await storage.saveDownloadedFile(path, std::move(bytes));
  Json reply = success();
  reply["localUrl"] = localUrlOf(path);
  reply["path"] = path;
  // Unlike localUrl, this member is left out altogether when the service has no root.
  if (const auto& root = storage.downloadRoot()) reply["downloadRoot"] = root->string();
  co_return reply;
}

asio::awaitable<Json> downloadFile(BridgeContext& context, const ActionCall& call) {
  const Json& payload = objectPayload(call.map);
  auto url = optionalText(payload, "url");
  auto path = optionalText(payload, "path");
  if (!url || !path) co_return failure("Missing url or path");
  try {
    std::string bytes = co_await fetchBytes(context, *url);
    // An empty body is answered as a failure before anything is stored. The base64 action has no
    // such check and hands an empty result on to storage.
    if (bytes.empty()) co_return failure("Empty response");
    co_return co_await storeDownloaded(*path, std::move(bytes));
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

asio::awaitable<Json> saveBase64File(BridgeContext&, const ActionCall& call) {
  const Json& payload = objectPayload(call.map);
  auto base64 = optionalText(payload, "base64");
  auto path = optionalText(payload, "path");
  if (!base64 || !path) co_return failure("Missing base64 or path");
  try {
    // Decoding sits inside the try, so an exception from it becomes a reply as a storage error
    // does.
    co_return co_await storeDownloaded(*path, base64Decode(*base64));
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

asio::awaitable<Json> deleteFile(BridgeContext&, const ActionCall& call) {
  auto path = optionalText(objectPayload(call.map), "path");
  if (!path) co_return failure("Missing path");
  try {
    const bool deleted = co_await LocalStorageService::instance().deleteDownloadedFile(*path);
    Json reply = Json::object();
    // Carries the storage service's own answer, so false without an error text means that nothing
    // was deleted and nothing threw.
    reply["success"] = deleted;
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

// The type list of the save dialog.
std::vector<platform::FileFilter> saveFilters() {
  return {{"PDF files (*.pdf)", "*.pdf"}, {"All files (*.*)", "*"}};
}

asio::awaitable<Json> saveFileToDownloads(BridgeContext& context, const ActionCall& call) {
  const Json& payload = objectPayload(call.map);
  auto filename = optionalText(payload, "filename");
  auto url = optionalText(payload, "url");
  auto base64 = optionalText(payload, "base64");
  optionalText(payload, "mimeType");  // accepted for its type only
  if (!filename || (!url && !base64)) co_return failure("Missing filename, and either url or base64");
  try {
    std::string bytes;
    // When the page sends both sources, the url wins and the base64 text is not looked at.
    if (url) {
      bytes = co_await fetchBytes(context, *url);
      if (bytes.empty()) co_return failure("Empty response from URL");
    } else {
      bytes = base64Decode(*base64);
    }
    // The dialog opens only once the bytes are in hand, so a failed fetch or decode never asks the
    // user for a path.
    auto chosen = co_await platform::saveDialog().chooseSavePath(*filename, saveFilters());
    if (!chosen || chosen->empty()) co_return failure("Cancelled");
    // The closure owns the target and the bytes because it runs on another thread. The path is
    // copied, not moved, since the reply below still needs it.
    auto write = [target = *chosen, bytes = std::move(bytes)] {
      writeFileAtomically(target, bytes, FileAccess::userUmask);
    };
    co_await Runtime::instance().onWorker(std::move(write));
    Json reply = success();
    reply["path"] = chosen->string();
    co_return reply;
  } catch (const std::exception& e) {
    co_return caughtError(call.action, e);
  }
}

}  // namespace

void registerDownloadedFileActions(ActionTable& table) {
  table.set(A::downloadFile, {true, downloadFile});
  table.set(A::saveBase64File, {true, saveBase64File});
  table.set(A::deleteFile, {true, deleteFile});
  table.set(A::saveFileToDownloads, {true, saveFileToDownloads});
}

}  // namespace kv::bridge
