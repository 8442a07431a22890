#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Observable.h"
#include "sdk/TlsIdentity.h"

namespace kv::sdk {

namespace asio = boost::asio;

// The HTTPS server on 127.0.0.1 that serves SDK bundles, stored files and decrypted audio to the
// web view. It binds an OS-chosen port on its first start and serves until the process ends.
class FileServer {
 public:
  // Where the TLS identity comes from; by default the settings or the generated one in the
  // application-support folder.
  using IdentitySource = std::function<TlsIdentity()>;

  static FileServer& instance();

  // A server of its own (tests, kvctl). instance() is the process's one.
  explicit FileServer(IdentitySource identity = {});
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Binds on the first call and gives the port; later calls give the same port.
  asio::awaitable<int> start();

  // The bound port; nothing until start() has bound. The page address waits on it.
  // Observers subscribe here; only the server sets it.
  Observable<std::optional<int>>& port() { return port_; }
  const Observable<std::optional<int>>& port() const { return port_; }

  std::optional<std::string> baseUrl() const;
  std::optional<std::string> sdkUrl(std::string_view folder, std::string_view filePath) const;
  std::optional<std::string> downloadedFileUrl(std::string_view relativePath) const;
  std::optional<std::string> downloadedFileUrl(std::string_view folder, std::string_view fileName) const;

  // Base64 SHA-256 of the public key of the certificate the server presents; the web view host
  // pins it. Nothing before start().
  const std::optional<std::string>& spkiPin() const { return pin_; }
  // The PEM certificate the server presents (the web view host trusts it for localhost).
  const std::optional<std::string>& certificatePem() const { return certificatePem_; }

  // Open connections beyond this make the one idle longest close, or, with none idle, are closed
  // at once.
  static constexpr std::size_t kMaxConnections = 1024;
  void setMaxConnections(std::size_t n);  // tests
  std::size_t openConnections() const;

  struct Impl;

 private:
  IdentitySource identitySource_;
  std::shared_ptr<Impl> impl_;
  Observable<std::optional<int>> port_;
  std::optional<std::string> pin_;
  std::optional<std::string> certificatePem_;
  bool starting_ = false;
};

// The identity the settings name, or the one generated and kept in serverIdentityFolder().
TlsIdentity defaultServerIdentity();
std::filesystem::path serverIdentityFolder();

}  // namespace kv::sdk
