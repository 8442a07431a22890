#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kv::test {

class TestCa;

// A mosquitto broker on 127.0.0.1 with TLS (the test CA's server certificate), a password file
// and persistence in `dir`. Restarting keeps its port and its stored sessions.
class MosquittoBroker {
 public:
  MosquittoBroker(const std::filesystem::path& dir, const TestCa& ca, const std::string& user,
                  const std::string& password);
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
