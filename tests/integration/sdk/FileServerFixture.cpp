/*
 * Gives each test its own started server, port and log, and a client that talks to it over a real
 * connection. SetUp resets the storage before the server starts, and TearDown takes things apart
 * in roughly the reverse order. Requests go out through fetch, which adds the pin and the cookie
 * and then hands the blocking curl call to a worker while runCore drives the loop.
 */
#include "FileServerFixture.h"

#include <fstream>

#include "core/Runtime.h"
#include "sdk/AccessSecret.h"
#include "sdk/StreamSessions.h"
#include "storage/LocalStorageService.h"
#include "support/CoreLoop.h"

namespace kv::test {

const sdk::TlsIdentity& testIdentity() {
  static const sdk::TlsIdentity id = sdk::generateLocalhostIdentity();
  return id;
}

void FileServerFixture::SetUp() {
  setLogSink(&logs);
  ports = std::make_unique<FakePorts>();
  LocalStorageService::resetForTests();
  runCore(LocalStorageService::instance().init());
  server = std::make_unique<sdk::FileServer>([] { return testIdentity(); });
  port = runCore(server->start());
}

void FileServerFixture::TearDown() {
  // The server goes first, and the loop is drained while the ports and the log sink still exist,
  // so handlers left pending can finish. The sink is a member of the fixture and must be unhooked
  // before the fixture dies.
  server.reset();
  drainLoop();
  sdk::StreamSessions::instance().clear();
  LocalStorageService::resetForTests();
  ports.reset();
  setLogSink(nullptr);
}

std::vector<std::string> FileServerFixture::logged(const std::string& text) const {
  std::vector<std::string> out;
  for (auto& l : logs.lines()) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

FetchResult FileServerFixture::fetch(const std::string& pathAndQuery, FetchOptions options) {
  if (options.pinnedKey.empty()) options.pinnedKey = "sha256//" + *server->spkiPin();
  if (!options.withoutSecret) options.headers.push_back("Cookie: " + sdk::access::cookiePair());
  const auto url = *server->baseUrl() + pathAndQuery;
  // The lambda copies url and options because it runs on another thread. Calling curlFetch here
  // directly would block the loop that has to answer it.
  return runCore(Runtime::instance().onWorker([url, options] { return curlFetch(url, options); }));
}

FetchResult FileServerFixture::get(const std::string& pathAndQuery, const std::string& range) {
  FetchOptions o;
  if (!range.empty()) o.headers.push_back("Range: " + range);
  return fetch(pathAndQuery, o);
}

std::filesystem::path FileServerFixture::root() const {
  return LocalStorageService::instance().rootPath();
}

std::filesystem::path FileServerFixture::writeFile(const std::filesystem::path& relative, const std::string& bytes) {
  const auto path = root() / relative;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // request can ask for it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace kv::test
