#pragma once
// A small HTTPS server on 127.0.0.1 that answers the way the real CDN does: the configuration
// document at its fixed path, SDK folders as zip bundles with an ETag, HEAD and If-None-Match
// answered. Used by `kvctl demo-cdn` and `kvctl dev`.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kv::tool {

inline constexpr const char* kConfigDocumentPath = "/pub-json-data/__korvalis-global-docs/global-app-config-doc";

std::string readWholeFile(const std::filesystem::path& p);

// `text` with every "{{CDN}}" replaced by `base`.
std::string withCdnBase(std::string text, const std::string& base);

// The folder's files (links followed) as a zip archive, paths relative to the folder; "{{CDN}}"
// in .html, .js and .json files becomes `base`.
std::string zipFolder(const std::filesystem::path& folder, const std::string& base);

std::string contentTypeFor(const std::string& path);

// A --port argument, 0 to 65535; throws UsageError otherwise.
int portArgument(const std::string& text);

// What the server answers, by path. Safe to change while connections are served.
class CdnSite {
 public:
  struct Resource {
    std::string body;
    std::string contentType;
    std::string etag;
  };

  // Adds or replaces `path`; false when it already held these bytes.
  bool put(const std::string& path, std::string body, std::string contentType);
  std::shared_ptr<const Resource> find(const std::string& path) const;
  void list(std::FILE* out) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Resource>> resources_;
};

class CdnServer {
 public:
  // Binds 127.0.0.1:`port` (0: any free port). The certificate is its own CA, kept in `stateDir`
  // so that a restarted server is trusted still, and written to caFile() for `extraCaFile`.
  // `logRequests` prints one line per request on standard output.
  CdnServer(boost::asio::io_context& io, const std::filesystem::path& stateDir, int port, const CdnSite& site,
            bool logRequests);

  const std::string& base() const { return base_; }
  const std::filesystem::path& caFile() const { return caFile_; }

  // Accepts connections on the io_context until stop(); each is served on a thread of its own.
  void start();
  void stop();

 private:
  void accept();

  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_;
  const CdnSite& site_;
  bool logRequests_;
  std::string base_;
  std::filesystem::path caFile_;
};

}  // namespace kv::tool
