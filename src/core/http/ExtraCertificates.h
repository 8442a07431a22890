#pragma once
#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The CA certificates of a PEM file, added to every TLS connection's trust store on top of the
// system's. A file that cannot be read or holds no certificate keeps the reason instead.
struct ExtraCertificates {
  std::filesystem::path file;
  std::vector<std::shared_ptr<void>> certificates;  // X509*, freed with X509_free
  std::optional<std::string> loadError;

  static std::shared_ptr<const ExtraCertificates> load(const std::optional<std::filesystem::path>& file);
  // The system's authorities and these, built at first use and kept for the client's lifetime.
  X509_STORE* store() const;

 private:
  mutable std::once_flag built_;
  mutable std::shared_ptr<X509_STORE> store_;
};

}  // namespace kv
