#include <cstring>
#include <string>

#include "core/Errors.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "sdk/ByteRanges.h"
#include "sdk/FileReader.h"
#include "sdk/RequestPath.h"
#include "sdk/Routes.h"
#include "sdk/StreamSessions.h"
#include "storage/LocalStorageService.h"

namespace kv::sdk {

namespace {

constexpr Logger kLog{tags::FileServer};

// Decrypts [aligned, end] chunk by chunk into the response, dropping the first `skip` bytes. On
// the core loop, like a plain file's chunks: the cipher (AES-NI) takes a small part of what the
// chunk's TLS encryption takes, while a hop to a worker and back costs two thread wake-ups per chunk
// and a worker that competes with the client for the cores.
asio::awaitable<void> streamDecrypted(FileReader& reader, AesCtr& cipher, std::uint64_t aligned, std::uint64_t skip,
                                      std::uint64_t end, ResponseWriter& response) {
  std::uint64_t offset = aligned;
  while (offset <= end) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset + 1, ResponseWriter::kChunk));
    const std::span<char> into = response.prepare(want);
    const std::size_t got = reader.read(offset, into);
    cipher.apply(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(into.data()), got));
    if (got < want) throw Error("Encrypted file shrank while it was served");
    // The bytes before the range's start only fill out the first cipher block.
    const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(skip, got));
    if (drop > 0) std::memmove(into.data(), into.data() + drop, got - drop);
    skip -= drop;
    response.commit(got - drop);
    offset += got;
    co_await response.flushIfFull();
  }
  co_await response.finish();
}

}  // namespace

asio::awaitable<void> serveDecryptedAudio(const ServedRequest& request, ResponseWriter& response) {
  const auto query = request.query();
  const auto sid = queryParameter(query, "sid");
  const auto p = queryParameter(query, "p");
  if (!sid || sid->empty() || !p || p->empty()) {
    co_await response.sendText(400, "Missing sid or p");
    co_return;
  }
  auto& sessions = StreamSessions::instance();
  if (!sessions.hasSession(*sid)) {
    co_await response.sendText(403, "No decryption session");
    co_return;
  }
  std::optional<FileReader> reader;
  std::filesystem::path file;
  try {
    file = LocalStorageService::instance().resolveDownloadedFilePath(*p);
    reader = FileReader::open(file.native());
  } catch (const UnsafePathError&) {
  }
  if (!reader) {
    co_await response.sendText(404, "Encrypted file not found");
    co_return;
  }
  const std::uint64_t size = reader->size();
  const auto type = sniffAudioType(file, *sid, size);
  const auto range = audioRange(request.range, size);
  if (range.kind == RangeDecision::unsatisfiable) {
    response.start(416);
    response.header("content-type", type);
    response.header("accept-ranges", "bytes");
    response.header("content-range", unsatisfiedRange(size));
    response.endHead(0);
    co_await response.finish();
    co_return;
  }
  response.start(range.kind == RangeDecision::partial ? 206 : 200);
  response.header("content-type", type);
  response.header("accept-ranges", "bytes");
  if (range.kind == RangeDecision::partial) {
    response.header("content-range", contentRange(range, size));
  }
  const std::uint64_t length = size == 0 ? 0 : range.end - range.start + 1;
  response.endHead(length);
  if (response.isHead() || length == 0) {
    co_await response.finish();
    co_return;
  }
  const std::uint64_t skip = range.start % 16;
  const std::uint64_t aligned = range.start - skip;
  // The cipher is taken once: disposing of the session does not stop a response already under way.
  auto cipher = sessions.cipherAt(*sid, aligned);
  if (!cipher) {
    // The session went away meanwhile: the head promised a body, so the connection ends here.
    co_await response.finish();
    throw AnswerAbandoned("decrypt-audio session disposed");
  }
  try {
    co_await streamDecrypted(*reader, *cipher, aligned, skip, range.end, response);
  } catch (const std::exception& e) {
    kLog.info("decrypt-audio stream ended early: " + errorText(e));
    throw AnswerAbandoned("decrypt-audio stream ended early");
  }
}

}  // namespace kv::sdk
