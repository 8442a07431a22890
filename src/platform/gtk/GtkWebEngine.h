#pragma once
#include <filesystem>
#include <memory>

#include "platform/WebEngine.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace kv::gtk {

// One network session over the data folder, shared by every web view of the process. Its native
// objects belong to the UI thread.
class GtkEnvironment : public platform::Environment {
 public:
  ~GtkEnvironment() override;
  WebKitNetworkSession* session = nullptr;
  int lockFd = -1;  // exclusive use of the data folder
};

// The folder WebKit loads the web process extension from.
std::filesystem::path webExtensionDir();

class GtkWebEngine : public platform::WebEngine {
 public:
  boost::asio::awaitable<std::shared_ptr<platform::Environment>> createEnvironment(
      platform::EnvironmentSettings settings) override;
  boost::asio::awaitable<void> disposeEnvironment(std::shared_ptr<platform::Environment> environment) override;
  void trustLocalhostCertificate(std::shared_ptr<platform::Environment> environment, std::string pem) override;
};

}  // namespace kv::gtk
