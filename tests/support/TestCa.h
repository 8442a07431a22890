#pragma once
#include <filesystem>
#include <string>

namespace kv::test {

// A certificate authority made at test time, and a server certificate it signed for 127.0.0.1 and
// localhost. All of it is written as PEM files (the key in PKCS#8) into `dir`.
class TestCa {
 public:
  explicit TestCa(const std::filesystem::path& dir, const std::string& name = "KV Test CA");

  const std::filesystem::path& caCertFile() const { return caCertFile_; }
  const std::filesystem::path& serverCertFile() const { return serverCertFile_; }
  const std::filesystem::path& serverKeyFile() const { return serverKeyFile_; }
  const std::string& caCertPem() const { return caCertPem_; }
  const std::string& serverCertPem() const { return serverCertPem_; }
  const std::string& serverKeyPem() const { return serverKeyPem_; }

 private:
  std::filesystem::path caCertFile_, serverCertFile_, serverKeyFile_;
  std::string caCertPem_, serverCertPem_, serverKeyPem_;
};

}  // namespace kv::test
