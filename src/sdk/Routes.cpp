#include "sdk/Routes.h"

#include <chrono>
#include <string>

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Settings.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "sdk/AccessSecret.h"
#include "sdk/BundleArchive.h"
#include "sdk/ByteRanges.h"
#include "sdk/FileReader.h"
#include "sdk/MimeTypes.h"
#include "sdk/RequestPath.h"
#include "sdk/ResolvedPaths.h"
#include "storage/LocalStorageService.h"

namespace kv::sdk {

namespace {

constexpr Logger kLog{tags::FileServer};
constexpr std::string_view kFileNotFound = "File Not Found";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A page's path that would leave its folder is answered like a missing file.
template <class F>
std::optional<std::string> insideOrNothing(F resolve) {
  try {
    return resolve().native();
  } catch (const UnsafePathError&) {
    return std::nullopt;
  }
}

std::optional<std::string> namespaceFile(StorageNamespace ns, const std::string& rest) {
  return insideOrNothing([&] { return LocalStorageService::instance().filePathFor(ns, rest); });
}

// Bundles being unpacked are served by no route.
std::optional<std::string> outsideStaging(const std::filesystem::path& file) {
  auto& storage = LocalStorageService::instance();
  if (!storage.initialized()) return file.native();
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(file, ec);
  const auto staging = std::filesystem::weakly_canonical(bundleStagingFolder(storage.rootPath()), ec);
  if (ec) return file.native();
  auto r = real.begin();
  for (auto s = staging.begin(); s != staging.end(); ++s, ++r) {
    if (r == real.end() || *r != *s) return file.native();
  }
  return std::nullopt;
}

// The file a route names for a path under `prefix`, by `resolve` from the percent-decoded rest.
// Only resolutions that depend on nothing but the path and the storage folders are remembered.
ResolvedPaths& knownPaths() {
  static ResolvedPaths known;
  return known;
}

template <class Resolve>
std::optional<std::string> routeFile(std::string_view path, std::string_view prefix, bool remembered, Resolve resolve) {
  auto& known = knownPaths();
  if (remembered) {
    auto& storage = LocalStorageService::instance();
    const auto& downloadRoot = storage.downloadRoot();
    known.under(storage.rootPath().native(), downloadRoot ? downloadRoot->native() : std::string_view{});
    if (const auto* file = known.find(path)) return *file;
  }
  // Empty segments (a doubled or leading "/") add nothing to the path.
  std::string rest;
  for (const auto& segment : pathSegments(percentDecode(path.substr(prefix.size())))) {
    if (!rest.empty()) rest += '/';
    rest += segment;
  }
  auto file = resolve(rest);
  if (remembered) known.remember(path, file);
  return file;
}

asio::awaitable<void> route(const ServedRequest& request, ResponseWriter& response) {
  const std::string_view path = request.path();
  // Lexical alone while the storage service knows its folders; a moved download root makes the
  // downloaded-files route look at the file system.
  auto pure = [] {
    auto& storage = LocalStorageService::instance();
    return storage.initialized() && !storage.downloadRoot();
  };
  auto inNamespace = [&](std::string_view prefix, StorageNamespace ns) {
    return routeFile(path, prefix, LocalStorageService::instance().initialized(),
                     [ns](const std::string& rest) { return namespaceFile(ns, rest); });
  };

  if (startsWith(path, "/sdk/")) {
    // Under `kvctl dev` a page's files change while it runs: the web view must not keep them.
    co_await serveFile(request, response, inNamespace("/sdk/", StorageNamespace::staticSdkAssets),
                       "SDK Asset Not Found", !Settings::current().devReload);
  } else if (startsWith(path, "/__custom/")) {
    // Serves any absolute path: that is what this route is for.
    auto file = routeFile(path, "/__custom/", false, [](const std::string& rest) {
      std::filesystem::path file = "/";
      for (const auto& s : pathSegments(rest)) file /= s;
      return outsideStaging(file);
    });
    co_await serveFile(request, response, file, kFileNotFound, false, true);
  } else if (startsWith(path, "/downloaded-files/")) {
    auto file = routeFile(path, "/downloaded-files/", pure(), [](const std::string& rest) {
      return insideOrNothing([&] { return LocalStorageService::instance().resolveDownloadedFilePath(rest); });
    });
    co_await serveFile(request, response, file, kFileNotFound, false, true);
  } else if (startsWith(path, "/static-sdk-assets/")) {
    // Pages are served from /sdk/; here the folder is storage that actions write to.
    co_await serveFile(request, response, inNamespace("/static-sdk-assets/", StorageNamespace::staticSdkAssets),
                       kFileNotFound, false, true);
  } else if (startsWith(path, "/projects/")) {
    co_await serveFile(request, response, inNamespace("/projects/", StorageNamespace::projects), kFileNotFound, false,
                       true);
  } else if (startsWith(path, "/__global/")) {
    co_await serveFile(request, response, inNamespace("/__global/", StorageNamespace::global), kFileNotFound, false,
                       true);
  } else if (path == "/decrypt-audio") {
    co_await serveDecryptedAudio(request, response);
  } else if (path == "/health") {
    co_await response.sendText(200, reasonPhrase(200));
  } else {
    co_await response.sendText(404, reasonPhrase(404));
  }
}

}  // namespace

asio::awaitable<void> handleRequest(const ServedRequest& request, ResponseWriter& response) {
  if (!access::admits(request)) {
    co_await response.sendText(403, reasonPhrase(403));
    co_return;
  }
  if (request.method == "OPTIONS") {
    co_await response.sendText(204, "");
    co_return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    co_await response.sendText(405, "");
    co_return;
  }
  const auto began = Clock::instance().monotonic();
  std::exception_ptr failure;
  try {
    co_await route(request, response);
  } catch (const AnswerAbandoned&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().monotonic() - began).count();
  kLog.error("Error handling " + std::string(request.path()) + " (" + std::to_string(ms) + "ms)", failure);
  // Once the answer has started (or its client has gone) no 500 can follow: abandon it.
  if (response.committed()) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const ClientGone&) {
    throw;
  } catch (...) {
  }
  response.discard();
  co_await response.sendText(500, reasonPhrase(500));
}

asio::awaitable<void> serveFile(const ServedRequest& request, ResponseWriter& response,
                                const std::optional<std::string>& file, std::string_view notFoundText, bool cacheable,
                                bool sandboxed) {
  auto reader = file ? FileReader::open(*file) : std::nullopt;
  if (!reader) {
    co_await response.sendText(404, notFoundText);
    co_return;
  }
  const std::uint64_t size = reader->size();
  const auto range = fileRange(request.range, size);

  response.start(range.kind == RangeDecision::unsatisfiable ? 416 : range.kind == RangeDecision::partial ? 206 : 200);
  response.header("content-type", mimeTypeFor(*file));
  if (cacheable) response.header("cache-control", "public, max-age=86400");
  if (sandboxed) response.header("content-security-policy", "sandbox");
  response.header("accept-ranges", "bytes");
  if (range.kind == RangeDecision::unsatisfiable) {
    response.header("content-range", unsatisfiedRange(size));
    response.endHead(0);
    co_await response.finish();
    co_return;
  }
  const std::uint64_t length = size == 0 ? 0 : range.end - range.start + 1;
  if (range.kind == RangeDecision::partial) {
    response.header("content-range", contentRange(range, size));
  }
  response.endHead(length);
  if (!response.isHead()) {
    std::uint64_t offset = range.start;
    std::uint64_t left = length;
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, ResponseWriter::kChunk));
      const auto got = reader->read(offset, response.prepare(want));
      response.commit(got);
      if (got < want) throw Error("File shrank while it was served: " + *file);
      offset += got;
      left -= got;
      co_await response.flushIfFull();
    }
  }
  co_await response.finish();
}

}  // namespace kv::sdk
