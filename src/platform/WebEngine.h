#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>

namespace kv::platform {

// What the shell asks of the browser engine for every web view it creates.
struct EnvironmentSettings {
  std::filesystem::path userDataFolder;
  // Browser arguments in their textual form (for the log); the front end maps them to engine
  // settings.
  std::string browserArguments;
  bool exclusiveUserDataFolder = true;
  // PEM certificate of the local file server, trusted for "localhost" only.
  std::string trustedLocalhostCertificatePem;
  // A cookie for https://localhost only (HttpOnly, Secure, SameSite=Strict), in place before the
  // first page of a root web view loads: the file server's per-run access secret. No name: none.
  std::string localhostCookieName;
  std::string localhostCookieValue;
};

// An engine environment shared by the root web view and the payment page.
class Environment {
 public:
  virtual ~Environment() = default;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // Throws with the platform's error text when the environment cannot be created.
  virtual boost::asio::awaitable<std::shared_ptr<Environment>> createEnvironment(EnvironmentSettings settings) = 0;
  virtual boost::asio::awaitable<void> disposeEnvironment(std::shared_ptr<Environment> environment) = 0;
  // Trusts the local file server's PEM certificate for "localhost" only, from now on.
  virtual void trustLocalhostCertificate(std::shared_ptr<Environment> environment, std::string certificatePem) = 0;
};

}  // namespace kv::platform
