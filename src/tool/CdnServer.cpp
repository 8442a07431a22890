/*
 * Serves in-memory resources over HTTPS on the loopback address and builds the zip bundles and
 * texts such a site can hold. The constructor prepares the certificate and binds the port, so
 * base() and caFile() are usable before start(). Each accepted socket goes to a detached thread,
 * which looks up every request in the CdnSite. The site's mutex guards its map, and resources are
 * handed out as shared pointers to const, so a replacement does not disturb an answer in progress.
 */
#include "tool/CdnServer.h"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "sdk/TlsIdentity.h"
#include "tool/CommandRegistry.h"

namespace kv::tool {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// The tag is the first 8 digest bytes as 16 hex digits, inside the double quotes that HTTP makes
// part of an ETag.
std::string etagOf(const std::string& body) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  // Each snprintf writes two digits and a terminator that the next call overwrites; the 17th byte
  // holds the last one.
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return "\"" + std::string(hex, 16) + "\"";
}

// Answers requests one after another until one does not ask for keep-alive or an error throws.
// `tls` and `site` are references into objects that must outlive the thread.
void serveConnection(tcp::socket socket, asio::ssl::context& tls, const CdnSite& site, bool logRequests) {
  try {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(asio::ssl::stream_base::server);
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(stream, buffer, req);
      std::string path(req.target());
      // The query is no part of the lookup: "/a.js?v=1" finds "/a.js".
      if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
      http::response<http::string_body> res;
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      const auto r = site.find(path);
      if (!r || (req.method() != http::verb::get && req.method() != http::verb::head)) {
        // An unknown path is 404 whatever the method; 405 is left for a known path asked with
        // something other than GET or HEAD.
        res.result(r ? http::status::method_not_allowed : http::status::not_found);
        res.body() = "not found\n";
        res.prepare_payload();
      } else if (req[http::field::if_none_match] == r->etag) {
        // This branch precedes the HEAD test, so GET and HEAD both get 304. A request without the
        // header compares as empty text, which never equals a quoted tag.
        res.result(http::status::not_modified);
        res.set(http::field::etag, r->etag);
      } else {
        res.result(http::status::ok);
        res.set(http::field::etag, r->etag);
        res.set(http::field::content_type, r->contentType);
        res.set(http::field::cache_control, "no-cache");
        if (req.method() == http::verb::head) {
          // HEAD announces the length a GET would deliver, while the body stays empty.
          res.content_length(r->body.size());
        } else {
          res.body() = r->body;
          res.prepare_payload();
        }
      }
      if (logRequests) {
        std::fprintf(stdout, "%s %s -> %d\n", std::string(req.method_string()).c_str(),
                     std::string(req.target()).c_str(), res.result_int());
        std::fflush(stdout);
      }
      // Only the header goes out for HEAD, even when an error answer has a body; the client would
      // take extra bytes for the start of the next response.
      if (req.method() == http::verb::head) {
        http::response_serializer<http::string_body> sr(res);
        sr.split(true);
        http::write_header(stream, sr);
      } else {
        http::write(stream, res);
      }
      if (!res.keep_alive()) break;
    }
    beast::error_code ec;
    stream.shutdown(ec);
  } catch (const std::exception&) {
    // A client that went away; the next connection is served all the same.
  }
}

}  // namespace

std::string readWholeFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error("Cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string withCdnBase(std::string text, const std::string& base) {
  // The marker is 7 characters long. The search resumes behind the inserted base, so the inserted
  // text is not searched again.
  for (std::size_t at = 0; (at = text.find("{{CDN}}", at)) != std::string::npos; at += base.size()) {
    text.replace(at, 7, base);
  }
  return text;
}

std::string zipFolder(const fs::path& folder, const std::string& base) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) throw Error("Cannot create a zip archive: " + std::string(zip_error_strerror(&error)));
  // Closing the archive releases its hold on the source; this extra reference keeps the finished
  // bytes readable until zip_source_free below.
  zip_source_keep(buffer);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  // Directory iteration has no defined order; sorting keeps the archive's bytes, and the ETag
  // computed from them, from depending on it.
  std::sort(files.begin(), files.end());
  // The archive reads the bytes when it is closed; they live until then.
  std::vector<std::unique_ptr<std::string>> contents;
  for (const auto& f : files) {
    const auto ext = f.extension().string();
    std::string bytes = readWholeFile(f);
    if (ext == ".html" || ext == ".js" || ext == ".json") bytes = withCdnBase(std::move(bytes), base);
    // The string lives behind a pointer so that its data stays put when the vector grows; a short
    // string stored directly would move its characters.
    auto* data = contents.emplace_back(std::make_unique<std::string>(std::move(bytes))).get();
    zip_source_t* src = zip_source_buffer(archive, data->data(), data->size(), 0);
    // Lexically: a linked file keeps its place in the folder, not its target's.
    const auto name = f.lexically_relative(folder).generic_string();
    const zip_int64_t index = src ? zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw Error("Cannot add " + name + " to the bundle");
    // The files' own times keep the bundle, and so its ETag, the same across restarts.
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0) zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
  }
  // Closing is what reads the added sources and writes the archive into the buffer, so the size
  // can be taken only afterwards.
  if (zip_close(archive) < 0) throw Error("Cannot write the bundle");
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  const auto size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

// Suffixes are matched with case, so "x.HTML" gets the general binary type.
std::string contentTypeFor(const std::string& path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".zip")) return "application/zip";
  return "application/octet-stream";
}

int portArgument(const std::string& text) {
  int port = 0;
  try {
    port = std::stoi(text);
  } catch (const std::exception&) {
    throw UsageError("--port needs a number");
  }
  // The range makes the constructor's cast to unsigned short lossless; 0 passes as the request for
  // a free port.
  if (port < 0 || port > 65535) throw UsageError("--port needs a number from 0 to 65535");
  return port;
}

bool CdnSite::put(const std::string& path, std::string body, std::string contentType) {
  auto resource = std::make_shared<Resource>();
  // The tag is computed before the body is moved away, and outside the lock, so readers do not
  // wait for the hash.
  resource->etag = etagOf(body);
  resource->body = std::move(body);
  resource->contentType = std::move(contentType);
  std::lock_guard lock(mutex_);
  auto& slot = resources_[path];
  // A new path has a null slot and counts as changed. Otherwise tag and type are compared, not the
  // bodies themselves.
  const bool changed = !slot || slot->etag != resource->etag || slot->contentType != resource->contentType;
  slot = std::move(resource);
  return changed;
}

std::shared_ptr<const CdnSite::Resource> CdnSite::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(path);
  return it == resources_.end() ? nullptr : it->second;
}

void CdnSite::list(std::FILE* out) const {
  std::lock_guard lock(mutex_);
  for (const auto& [path, r] : resources_) std::fprintf(out, "  %s (%zu bytes)\n", path.c_str(), r->body.size());
}

CdnServer::CdnServer(asio::io_context& io, const fs::path& stateDir, int port, const CdnSite& site, bool logRequests)
    : acceptor_(io), site_(site), logRequests_(logRequests) {
  const auto identity = sdk::loadOrCreateIdentity(std::nullopt, std::nullopt, stateDir / "tls");
  caFile_ = stateDir / "demo-cdn-ca.pem";
  {
    std::ofstream out(caFile_, std::ios::trunc);
    out << identity.certificatePem;
  }
  tls_.use_certificate_chain(asio::buffer(identity.certificatePem));
  tls_.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);

  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor_.open(endpoint.protocol());
  // Lets a restarted server bind its port again while connections of the previous run are still in
  // TIME_WAIT.
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Asks the socket for its port, since with `port` 0 the system picks one while binding.
  base_ = "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

void CdnServer::start() {
  accept();
}

void CdnServer::stop() {
  beast::error_code ec;
  // Closing completes the pending accept with an error, so the handler returns without accepting
  // again. Connections already handed to threads carry on.
  acceptor_.close(ec);
}

// Each successful accept arms the next one. The handler holds `this` and the thread refers to tls_
// and site_, so the server and its site must outlive both.
void CdnServer::accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec) return;
    std::thread(serveConnection, std::move(socket), std::ref(tls_), std::cref(site_), logRequests_).detach();
    accept();
  });
}

}  // namespace kv::tool
