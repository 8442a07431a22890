#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <map>

#include "bridge/ActionTable.h"
#include "bridge/CaughtError.h"
#include "bridge/DeliverToPage.h"
#include "bridge/DownloadProgress.h"
#include "bridge/FetchBytes.h"
#include "bridge/PayloadMembers.h"
#include "core/Uncaught.h"
#include "core/http/HttpRules.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using A = BridgeActionFromSdk;

constexpr Logger kLog{tags::Bridge};

// Destinations with a download running in this process (core loop only): their part files are live.
std::map<fs::path, int>& runningDownloads() {
  static std::map<fs::path, int> running;
  return running;
}

fs::path sameFile(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? fs::absolute(path, ec).lexically_normal() : canonical;
}

// Marks a destination as being downloaded for as long as it lives.
class RunningDownload {
 public:
  explicit RunningDownload(fs::path dest) : dest_(sameFile(dest)) { ++runningDownloads()[dest_]; }
  ~RunningDownload() {
    auto& running = runningDownloads();
    if (auto it = running.find(dest_); it != running.end() && --it->second == 0) running.erase(it);
  }
  RunningDownload(const RunningDownload&) = delete;
  RunningDownload& operator=(const RunningDownload&) = delete;
  // Whether this is the only download to its destination.
  bool alone() const { return runningDownloads()[dest_] == 1; }

 private:
  fs::path dest_;
};

// A download killed midway (the process ended) leaves its part file beside the destination; the
// next download to the same destination removes them. Only names of the client's own part-file
// pattern for this destination are touched, and only regular files.
void removeLeftoverParts(const fs::path& dest) {
  std::error_code ec;
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!isPartFileName(name, dest)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::error_code removed;
    if (fs::remove(it->path(), removed)) {
      kLog.info("Removed a leftover part file of an earlier download: " + oneLine(it->path().string()));
    }
  }
}

HttpHeaders requestHeaders(const std::optional<Json>& headers) {
  HttpHeaders out;
  if (!headers) return out;
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string()) {
      throw BridgeTypeError("Type error: header '" + name + "' must be a string, not " + jsonTypeName(value));
    }
    out.emplace_back(name, value.get<std::string>());
  }
  return out;
}

// Streams the body into the file (the client writes beside it and renames once complete, so a
// failed download leaves nothing at the path) and sends throttled progress events to the page.
asio::awaitable<Json> downloadToPath(BridgeContext& context, const ActionCall& call) {
  bool removeOnFailure = false;
  fs::path dest;
  try {
    const Json& payload = objectPayload(call.map);
    auto url = optionalText(payload, "url");
    auto destPath = optionalText(payload, "destPath");
    auto progressAction = optionalText(payload, "progressAction");
    auto progressMeta = optionalObject(payload, "progressMeta");
    auto headers = optionalObject(payload, "headers");
    if (!url || url->empty()) co_return failure("Missing \"url\" in payload");
    if (!destPath || destPath->empty()) co_return failure("Missing \"destPath\" in payload");
    dest = *destPath;

    HttpRequest request;
    request.url = *url;
    request.headers = requestHeaders(headers);
    request.responseType = HttpResponseType::file;
    request.destination = dest;
    request.acceptStatus = acceptedFileStatus;
    HttpClient& client = pageClient(context);

    if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
    RunningDownload running(dest);
    if (running.alone()) removeLeftoverParts(dest);
    if (const auto found = fs::symlink_status(dest); fs::exists(found) && !fs::is_directory(found)) fs::remove(dest);

    if (progressAction) {
      auto executor = co_await asio::this_coro::executor;
      auto send = [controller = context.controller, executor](Json event) {
        spawnGuarded(executor, deliverToPage(controller, std::move(event)));
      };
      auto progress =
          std::make_shared<DownloadProgress>(*progressAction, progressMeta.value_or(Json::object()), std::move(send));
      request.onProgress = [progress](std::uint64_t received, std::optional<std::uint64_t> total) {
        progress->report(received, total);
      };
    }
    auto response = co_await client.request(std::move(request));
    removeOnFailure = true;
    Json reply = success();
    reply["filePath"] = *destPath;
    reply["size"] = fs::file_size(response.file);
    co_return reply;
  } catch (const std::exception& e) {
    if (removeOnFailure) {
      std::error_code ignored;
      fs::remove(dest, ignored);
    }
    co_return caughtError(call.action, e);
  }
}

}  // namespace

void registerDownloadToPathAction(ActionTable& table) {
  table.set(A::downloadToPath, {true, downloadToPath});
}

}  // namespace kv::bridge
