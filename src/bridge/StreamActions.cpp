/*
 * Opens, uses and closes the sessions that decrypt stream segments. The sessions live in the
 * shared `sdk::StreamSessions`; `initStream` hands out the `streamId` that the other handlers
 * need. Encrypted bytes arrive either as base64 in the message or from an address, which is read
 * from disk or fetched over HTTP. Both ways end in the same session call, and the plain bytes go
 * back as base64. Exceptions while opening a session, loading or decrypting are logged and
 * answered as failures.
 */
#include <boost/url/parse.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "bridge/ActionTable.h"
#include "core/Runtime.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "sdk/AccessSecret.h"
#include "sdk/OwnAddress.h"
#include "sdk/StreamSessions.h"
#include "storage/Base64.h"
#include "storage/LocalStorageService.h"

namespace kv::bridge {
namespace {

namespace asio = boost::asio;
using A = BridgeActionFromSdk;

constexpr Logger kLog{tags::Bridge};

sdk::StreamSessions& sessions() {
  return sdk::StreamSessions::instance();
}

// A text member of the payload; a payload that is not an object has no members.
std::optional<std::string> member(const BridgeMessage& message, const char* name) {
  return message.payload.is_object() ? optionalText(message.payload, name) : std::nullopt;
}

// A view without ownership: the string must outlive its use, which is why callers keep the bytes
// in a named local.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string base64Of(const std::vector<std::uint8_t>& bytes) {
  return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Json dataReply(const std::vector<std::uint8_t>& plain) {
  Json reply = success();
  reply["data"] = base64Of(plain);
  return reply;
}

// Meant for use inside a catch block: the error is logged under the action's wire name, and its
// text becomes the reply.
Json failed(BridgeActionFromSdk action, const std::exception& e) {
  kLog.error(wireText(action), e);
  return failure(errorText(e));
}

asio::awaitable<Json> initStream(BridgeContext&, const ActionCall& call) {
  const auto& message = *call.message;
  auto assetId = member(message, "assetId");
  auto keyHex = member(message, "keyHex");
  auto ivHex = member(message, "ivHex");
  if (!assetId || !keyHex || !ivHex) co_return failure("Missing assetId, keyHex, or ivHex");
  try {
    Json reply = success();
    reply["streamId"] = sessions().openSession(*assetId, *keyHex, *ivHex);
    reply["keyHex"] = *keyHex;
    reply["ivHex"] = *ivHex;
    co_return reply;
  } catch (const std::exception& e) {
    co_return failed(call.action, e);
  }
}

// The result of the disposal is not looked at, so success says only that a `streamId` was given
// and nothing was thrown.
asio::awaitable<Json> disposeStream(BridgeContext&, const ActionCall& call) {
  auto streamId = member(*call.message, "streamId");
  if (!streamId) co_return failure("Missing streamId");
  sessions().disposeSession(*streamId);
  co_return success();
}

std::string sessionMissing(const std::string& streamId) {
  return "Stream session not found: " + streamId;
}

asio::awaitable<Json> decryptSegment(BridgeContext&, const ActionCall& call) {
  const auto& message = *call.message;
  auto streamId = member(message, "streamId");
  auto encrypted = member(message, "encryptedData");
  if (!streamId || !encrypted) co_return failure("Missing streamId or encryptedData");
  // Asked before the data is decoded, so an unknown stream is reported by its id and costs no
  // decoding.
  if (!sessions().hasSession(*streamId)) co_return failure(sessionMissing(*streamId));
  try {
    const std::string bytes = base64Decode(*encrypted);
    std::optional<std::string> name;
    // Looking up a member directly is fine here: both required members were found, so the payload
    // is an object.
    if (auto it = message.payload.find("segmentIndex"); it != message.payload.end()) {
      // The index is optional. A negative, fractional or non-numeric one is ignored and leaves
      // `name` empty; the sign is checked before the value is read as unsigned.
      if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
        // Index 7 gives "___7.ts", passed where `fetchDecryptedSegment` passes the segment's
        // address.
        name = "___" + std::to_string(it->get<std::uint64_t>()) + ".ts";
      }
    }
    co_return dataReply(sessions().decryptSegment(*streamId, bytesOf(bytes), name));
  } catch (const std::exception& e) {
    co_return failed(call.action, e);
  }
}

// Reads a whole file off the core loop.
std::string readWholeFileNow(const std::filesystem::path& file) {
  // Blocks until the file is read, so it is called only through the worker job below. Binary mode
  // keeps the bytes unchanged.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("Cannot open " + file.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw Error("Cannot read " + file.string());
  return bytes;
}

// Takes the path by value, so the coroutine owns it across the suspension and can move it into the
// job.
asio::awaitable<std::string> readWholeFile(std::filesystem::path file) {
  // A named job: a closure built inside the awaited expression is destroyed twice by GCC 12.
  auto job = [file = std::move(file)] { return readWholeFileNow(file); };
  std::string bytes = co_await Runtime::instance().onWorker(std::move(job));
  co_return bytes;
}

// Both parameters are references, so the call must be awaited in the expression that makes it, as
// `segmentBytes` does with a temporary path. The error names the address asked for, not the path
// on disk.
asio::awaitable<std::string> readLocalFile(const std::filesystem::path& file, const std::string& url) {
  std::error_code ec;
  // With `ec` given, a path that cannot be examined counts as missing instead of throwing a
  // filesystem error.
  if (!std::filesystem::is_regular_file(file, ec)) throw Error("Local file not found: " + url);
  co_return co_await readWholeFile(file);
}

asio::awaitable<std::string> fetchSegment(BridgeContext& context, const std::string& url, bool emptyIsError) {
  if (!context.httpClient) throw Error("This page has no HTTP client");
  HttpRequest request;
  request.url = url;
  request.responseType = HttpResponseType::bytes;
  // Redirect codes count as accepted as well; 400 and above do not.
  request.acceptStatus = [](int status) { return status < 400; };
  // The request is all this helper is given, so the address has to be set before the call.
  sdk::access::addIfOwnServer(request);
  auto response = co_await context.httpClient->request(std::move(request));
  if (emptyIsError && response.body.empty()) throw Error("Empty response from CDN");
  co_return std::move(response.body);
}

// The bytes of a segment address: files behind the shell's own file server are read directly,
// anything else is fetched. Only the server's exact address counts as its own: a look-alike host
// must never reach the files of this machine. An empty answer from another server is an error.
asio::awaitable<std::string> segmentBytes(BridgeContext& context, const std::string& url) {
  if (sdk::isOwnServerUrl(url)) {
    auto parsed = boost::urls::parse_uri_reference(url);
    std::vector<std::string> segments;
    // An address that does not parse leaves the list empty; both folder checks then fail and it is
    // fetched like any other.
    if (parsed) {
      // `segments()` yields percent-decoded text, so "a%20b" names the file "a b".
      for (auto segment : parsed->segments()) segments.push_back(segment);
    }
    // Leaves out the first segment, which only selects the folder: "x", "a", "b.ts" joined with
    // "/" give "a/b.ts".
    auto rest = [&segments](const char* separator) {
      std::string joined;
      for (std::size_t i = 1; i < segments.size(); ++i) joined += (i > 1 ? separator : "") + segments[i];
      return joined;
    };
    if (!segments.empty() && segments[0] == folderName(StorageNamespace::downloadedFiles)) {
      // An address that would leave the folder is just a file that is not there.
      std::filesystem::path file;
      // After a refusal `file` stays empty, which is no regular file, so `readLocalFile` reports
      // the address as not found.
      try {
        file = LocalStorageService::instance().filePathFor(StorageNamespace::downloadedFiles, rest("/"));
      } catch (const UnsafePathError&) {
      }
      co_return co_await readLocalFile(file, url);
    }
    if (!segments.empty() && segments[0] == "__custom") {
      // An absolute path of this machine, one segment per folder.
      co_return co_await readLocalFile(std::filesystem::path("/" + rest("/")), url);
    }
    // Other addresses of the own server still go over HTTP, and there an empty body is a valid
    // answer.
    co_return co_await fetchSegment(context, url, false);
  }
  co_return co_await fetchSegment(context, url, true);
}

asio::awaitable<Json> fetchDecryptedSegment(BridgeContext& context, const ActionCall& call) {
  const auto& message = *call.message;
  auto streamId = member(message, "streamId");
  auto url = member(message, "url");
  if (!streamId || !url) co_return failure("Missing streamId or url");
  // Comes before the loading, so an unknown stream causes no disk read or download.
  if (!sessions().hasSession(*streamId)) co_return failure(sessionMissing(*streamId));
  try {
    const std::string bytes = co_await segmentBytes(context, *url);
    co_return dataReply(sessions().decryptSegment(*streamId, bytesOf(bytes), *url));
  } catch (const std::exception& e) {
    co_return failed(call.action, e);
  }
}

}  // namespace

// All four handlers dereference `call.message`, so they rely on a message being present.
void registerStreamActions(ActionTable& table) {
  table.set(A::initStream, {true, initStream});
  table.set(A::disposeStream, {true, disposeStream});
  table.set(A::decryptSegment, {true, decryptSegment});
  table.set(A::fetchDecryptedSegment, {true, fetchDecryptedSegment});
}

}  // namespace kv::bridge
