// kvctl demo-cdn: serves a site folder (config.json and sdks/<name>/) over HTTPS on 127.0.0.1 the
// way the real CDN does: the configuration document at its fixed path, each SDK folder as a zip
// bundle with an ETag, HEAD and If-None-Match answered. For demos and end-to-end tests.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <zip.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/Errors.h"
#include "sdk/TlsIdentity.h"
#include "tool/CommandRegistry.h"

namespace kv::tool {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr const char* kConfigPath = "/pub-json-data/__korvalis-global-docs/global-app-config-doc";

struct Resource {
  std::string body;
  std::string contentType;
  std::string etag;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error("Cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string etagOf(const std::string& body) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return "\"" + std::string(hex, 16) + "\"";
}

std::string withBase(std::string text, const std::string& base) {
  for (std::size_t at; (at = text.find("{{CDN}}")) != std::string::npos;) text.replace(at, 7, base);
  return text;
}

// The folder's files as a zip archive, paths relative to the folder; "{{CDN}}" in text files
// becomes the CDN's own address.
std::string zipFolder(const fs::path& folder, const std::string& base) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) throw Error("Cannot create a zip archive: " + std::string(zip_error_strerror(&error)));
  zip_source_keep(buffer);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  // The archive reads the bytes when it is closed; they live until then.
  std::vector<std::unique_ptr<std::string>> contents;
  for (const auto& f : files) {
    const auto ext = f.extension().string();
    std::string bytes = readFile(f);
    if (ext == ".html" || ext == ".js" || ext == ".json") bytes = withBase(std::move(bytes), base);
    auto* data = contents.emplace_back(std::make_unique<std::string>(std::move(bytes))).get();
    zip_source_t* src = zip_source_buffer(archive, data->data(), data->size(), 0);
    const auto name = fs::relative(f, folder).generic_string();
    const zip_int64_t index = src ? zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw Error("Cannot add " + name + " to the bundle");
    // The files' own times keep the bundle, and so its ETag, the same across restarts.
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0) zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
  }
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

std::string contentTypeFor(const std::string& path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

class Site {
 public:
  Site(fs::path dir, std::string base) {
    add(kConfigPath, withBase(readFile(dir / "config.json"), base), "application/json");
    if (fs::exists(dir / "sdks")) {
      for (const auto& e : fs::directory_iterator(dir / "sdks")) {
        if (e.is_directory())
          add("/bundles/" + e.path().filename().string() + ".zip", zipFolder(e.path(), base), "application/zip");
      }
    }
    // Plain pages outside the bundles (shop pages, foreign frames).
    if (fs::exists(dir / "pages")) {
      for (const auto& e : fs::recursive_directory_iterator(dir / "pages")) {
        if (!e.is_regular_file()) continue;
        const auto rel = "/" + fs::relative(e.path(), dir / "pages").generic_string();
        add(rel, withBase(readFile(e.path()), base), contentTypeFor(rel));
      }
    }
  }
  const Resource* find(const std::string& path) const {
    auto it = resources_.find(path);
    return it == resources_.end() ? nullptr : &it->second;
  }
  void list(std::FILE* out) const {
    for (const auto& [path, r] : resources_) std::fprintf(out, "  %s (%zu bytes)\n", path.c_str(), r.body.size());
  }

 private:
  void add(const std::string& path, std::string body, std::string type) {
    const auto tag = etagOf(body);
    resources_[path] = {std::move(body), std::move(type), tag};
  }
  std::map<std::string, Resource> resources_;
};

void serveConnection(tcp::socket socket, asio::ssl::context& tls, const Site& site) {
  try {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(asio::ssl::stream_base::server);
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(stream, buffer, req);
      std::string path(req.target());
      if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
      http::response<http::string_body> res;
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      const Resource* r = site.find(path);
      if (!r || (req.method() != http::verb::get && req.method() != http::verb::head)) {
        res.result(r ? http::status::method_not_allowed : http::status::not_found);
        res.body() = "not found\n";
        res.prepare_payload();
      } else if (req[http::field::if_none_match] == r->etag) {
        res.result(http::status::not_modified);
        res.set(http::field::etag, r->etag);
      } else {
        res.result(http::status::ok);
        res.set(http::field::etag, r->etag);
        res.set(http::field::content_type, r->contentType);
        res.set(http::field::cache_control, "no-cache");
        if (req.method() == http::verb::head) {
          res.content_length(r->body.size());
        } else {
          res.body() = r->body;
          res.prepare_payload();
        }
      }
      std::fprintf(stdout, "%s %s -> %d\n", std::string(req.method_string()).c_str(), std::string(req.target()).c_str(),
                   res.result_int());
      std::fflush(stdout);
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

int demoCdnCommand(const Args& args) {
  std::optional<fs::path> dir, stateDir;
  int port = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--dir" && i + 1 < args.size()) {
      dir = fs::absolute(args[++i]);
    } else if (a == "--state-dir" && i + 1 < args.size()) {
      stateDir = fs::absolute(args[++i]);
    } else if (a == "--port" && i + 1 < args.size()) {
      try {
        port = std::stoi(args[++i]);
      } catch (const std::exception&) {
        throw UsageError("--port needs a number");
      }
      if (port < 0 || port > 65535) throw UsageError("--port needs a number from 0 to 65535");
    } else {
      throw UsageError("unknown argument " + a);
    }
  }
  if (!dir || !stateDir) throw UsageError("demo-cdn needs --dir and --state-dir");
  if (!fs::exists(*dir / "config.json")) throw Error("No config.json in " + dir->string());

  // The certificate is its own CA: kvshell trusts it through the `extraCaFile` setting. Kept in
  // the state folder so that a restarted CDN is trusted still.
  const auto identity = sdk::loadOrCreateIdentity(std::nullopt, std::nullopt, *stateDir / "tls");
  const auto caFile = *stateDir / "demo-cdn-ca.pem";
  {
    std::ofstream out(caFile, std::ios::trunc);
    out << identity.certificatePem;
  }
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(identity.certificatePem));
  tls.use_private_key(asio::buffer(identity.privateKeyPem), asio::ssl::context::pem);

  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  const int bound = acceptor.local_endpoint().port();
  const std::string base = "https://127.0.0.1:" + std::to_string(bound);
  const Site site(*dir, base);

  std::printf("cdn: %s\nca: %s\n", base.c_str(), caFile.c_str());
  site.list(stdout);
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    beast::error_code ec;
    acceptor.close(ec);
  });
  std::function<void()> accept = [&] {
    acceptor.async_accept([&](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return;
      std::thread(serveConnection, std::move(socket), std::ref(tls), std::cref(site)).detach();
      accept();
    });
  };
  accept();
  io.run();
  return 0;
}

const CommandRegistration registration{
    "demo-cdn",
    {"serve a demo site (configuration document and SDK bundles) over HTTPS on 127.0.0.1",
     "kvctl [GLOBAL] demo-cdn --dir SITE --state-dir DIR [--port N]\n"
     "  SITE holds config.json (\"{{CDN}}\" is replaced by the CDN's own address), sdks/<name>/ (served\n"
     "  as /bundles/<name>.zip) and optionally pages/ (served as they are). DIR keeps the CDN's\n"
     "  certificate, which is its own CA (written to DIR/demo-cdn-ca.pem for kvshell's extraCaFile).\n",
     demoCdnCommand}};

}  // namespace
}  // namespace kv::tool
