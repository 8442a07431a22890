#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebEngine.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GCancellable GCancellable;

namespace kv::gtk {

// One network session over the data folder, shared by every web view of the process. Its native
// objects belong to the UI thread.
class GtkEnvironment : public platform::Environment {
 public:
  ~GtkEnvironment() override;
  WebKitNetworkSession* session = nullptr;
  int lockFd = -1;                      // exclusive use of the data folder
  GCancellable* cancellable = nullptr;  // the session's pending work (the access cookie)

  // Runs `load` once the access cookie is in the session, at once when it already is; with the
  // engine's refusal text when it could not be set. UI thread only.
  void whenCookieSet(std::function<void(const std::optional<std::string>& failure)> load);
  void cookieStarted() { cookiePending_ = true; }
  void cookieDone(std::optional<std::string> failure);

 private:
  // The cookie is set while the first web view starts, so its engine processes start meanwhile.
  bool cookiePending_ = false;
  std::optional<std::string> cookieFailure_;
  std::vector<std::function<void(const std::optional<std::string>&)>> waitingLoads_;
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
