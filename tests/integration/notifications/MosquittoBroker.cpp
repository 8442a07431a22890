/*
 * Runs a real mosquitto as a child process for the tests. Each constructor picks a loopback port,
 * writes a password file and mosquitto.conf into the test's folder and calls start(); one composes
 * the configuration itself, the other rewrites a sample. start() launches the broker on that file
 * and polls the port until a connection succeeds. stop() ends the child but leaves port,
 * configuration and store in place, so a later start() brings the same broker back. Both rely on
 * pid_, which is above zero while there is a child to stop.
 */
#include "MosquittoBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/TestCa.h"

namespace kv::test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port the OS hands out; free again once the probe socket is closed.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets bind choose; getsockname then writes the chosen port back into `a`, in network
  // byte order.
  auto a = loopback(0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(a.sin_port);
}

// Only a TCP connect, with no TLS and no login: true means the listener is up, not that its
// certificate or passwords work.
bool accepting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  auto a = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Writes the password file with these logins.
std::filesystem::path writePasswords(const std::filesystem::path& dir,
                                     const std::vector<MosquittoBroker::Login>& logins) {
  const auto passwords = dir / "passwords";
  bool first = true;
  for (const auto& [user, password] : logins) {
    // `-c` creates the file anew, so only the first login may carry it; on the second it would
    // wipe the first.
    const std::string command = "mosquitto_passwd -b " + std::string(first ? "-c " : "") + "'" + passwords.string() +
                                "' '" + user + "' '" + password + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("mosquitto_passwd failed");
    first = false;
  }
  return passwords;
}

// What every test broker needs whatever its configuration: run as this user, keep its store and
// log in the test's folder.
std::string runLines(const std::filesystem::path& dir) {
  // As root, mosquitto would switch to its own user, who cannot read the test's folder.
  const passwd* self = getpwuid(getuid());
  // getpwuid gives null for a user id without a passwd entry, hence the fallback name.
  return "user " + std::string(self ? self->pw_name : "root") + "\n" + "persistence_location " +
         (dir / "data").string() + "/\n" + "autosave_interval 1\n" + "log_dest file " + (dir / "broker.log").string() +
         "\n";
}

}  // namespace

MosquittoBroker::MosquittoBroker(const std::filesystem::path& dir, const TestCa& ca, const std::string& user,
                                 const std::string& password)
    : dir_(dir), port_(freePort()) {
  std::filesystem::create_directories(dir_ / "data");
  const auto passwords = writePasswords(dir_, {{user, password}});
  std::ofstream conf(dir_ / "mosquitto.conf");
  // The login rules apply to the whole broker here, while the TLS files belong to the listener
  // named above them, so they must follow it.
  conf << runLines(dir_) << "per_listener_settings false\n"
       << "allow_anonymous false\n"
       << "password_file " << passwords.string() << "\n"
       << "persistence true\n"
       << "listener " << port_ << " 127.0.0.1\n"
       << "cafile " << ca.caCertFile().string() << "\n"
       << "certfile " << ca.serverCertFile().string() << "\n"
       << "keyfile " << ca.serverKeyFile().string() << "\n";
  // Flushes the file before start(), since the child reads it from disk.
  conf.close();
  start();
}

MosquittoBroker::MosquittoBroker(const std::filesystem::path& dir, const TestCa& ca, const std::vector<Login>& logins,
                                 const std::filesystem::path& sampleConf, const std::filesystem::path& sampleAcl)
    : dir_(dir), port_(freePort()) {
  std::filesystem::create_directories(dir_ / "data");
  const auto acl = dir_ / "kvshell.acl";
  std::filesystem::copy_file(sampleAcl, acl, std::filesystem::copy_options::overwrite_existing);
  const std::map<std::string, std::string> replaced{
      {"listener", std::to_string(port_) + " 127.0.0.1"},
      {"certfile", ca.serverCertFile().string()},
      {"keyfile", ca.serverKeyFile().string()},
      {"password_file", writePasswords(dir_, logins).string()},
      {"acl_file", acl.string()},
  };
  std::ifstream in(sampleConf);
  if (!in) throw std::runtime_error("cannot read " + sampleConf.string());
  std::ostringstream conf;
  conf << runLines(dir_);
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    // Without a space, find gives npos and the whole line is the key. A line `listener 8883` has
    // the key `listener` and is replaced; `# listener 8883` has the key `#` and is kept.
    const auto key = line.substr(0, line.find(' '));
    if (auto it = replaced.find(key); it != replaced.end()) {
      line = key + " " + it->second;
      seen.insert(key);
    }
    conf << line << "\n";
  }
  // A setting that was not replaced would leave the broker running on something other than the
  // test's files, so this stops before start().
  for (const auto& [key, value] : replaced) {
    if (!seen.contains(key)) throw std::runtime_error(sampleConf.string() + " has no " + key);
  }
  std::ofstream(dir_ / "mosquitto.conf") << conf.str();
  start();
}

MosquittoBroker::~MosquittoBroker() {
  stop();
}

void MosquittoBroker::start() {
  // Built before the fork, because a child of a threaded process should not allocate memory before
  // exec.
  const auto conf = (dir_ / "mosquitto.conf").string();
  pid_ = fork();
  if (pid_ == 0) {
    execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed, for example with no mosquitto on the PATH. _exit skips the
    // test process's own exit handlers, and the parent's waitpid notices the end.
    _exit(127);
  }
  // 200 rounds of 25 ms give the broker about 5 s.
  for (int i = 0; i < 200; ++i) {
    if (accepting(port_)) return;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Its pid means it has ended and is now reaped, so
    // pid_ is cleared to keep stop() from signalling a number the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto exited at start; see " + (dir_ / "broker.log").string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("mosquitto did not start listening");
}

void MosquittoBroker::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Blocks until the broker is gone: by then it has written its store and released the port, which
  // a following start() needs.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace kv::test
