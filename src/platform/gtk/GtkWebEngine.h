#pragma once
#include <filesystem>
#include <memory>

#include "platform/WebEngine.h"
#include "platform/gtk/ExtraCaTrust.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GCancellable GCancellable;

namespace kv::gtk {

// One network session over the data folder, shared by every web view of the process. Its native
// objects belong to the UI thread.
class GtkEnvironment : public platform::Environment {
 public:
  ~GtkEnvironment() override;
  WebKitNetworkSession* session = nullptr;
  int lockFd = -1;  // exclusive use of the data folder
  // Hosts vouched for by the `extraCaFile` CAs; every web view of the session watches with it
  // (ExtraCaHosts::watch). Nothing when no extra CA file is set.
  std::shared_ptr<ExtraCaHosts> extraCas;
  GCancellable* cancellable = nullptr;  // the session's pending work (the access cookie)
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
