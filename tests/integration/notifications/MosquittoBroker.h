#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

class TestCa;

// A mosquitto broker on 127.0.0.1 with TLS (the test CA's server certificate), a password file
// and persistence in `dir`. Restarting keeps its port and its stored sessions.
class MosquittoBroker {
 public:
  MosquittoBroker(const std::filesystem::path& dir, const TestCa& ca, const std::string& user,
                  const std::string& password);

  struct Login {
    std::string user, password;
  };
  // A broker run from a sample configuration and ACL file as an operator installs them: the
  // sample's listener and the paths of its certificate, key, password and ACL files become the
  // test's; every other line is kept. Throws when the sample lacks one of those settings.
  MosquittoBroker(const std::filesystem::path& dir, const TestCa& ca, const std::vector<Login>& logins,
                  const std::filesystem::path& sampleConf, const std::filesystem::path& sampleAcl);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int port() const { return port_; }
  std::string url() const { return "mqtts://127.0.0.1:" + std::to_string(port_); }
  void stop();
  void start();

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kv::test
