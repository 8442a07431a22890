#include "platform/gtk/GtkWebEngine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>

#include "core/BuildConfig.h"
#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "logging/Logger.h"
#include "logging/Tags.h"

#ifndef KV_WEBEXT_BUILD_DIR
#error "KV_WEBEXT_BUILD_DIR must name the folder of the built web process extension"
#endif

namespace kv::gtk {

GtkEnvironment::~GtkEnvironment() {
  if (lockFd >= 0) ::close(lockFd);
  // Native objects are released on the thread that owns them.
  Runtime::instance().postToUi([s = session, c = cancellable] {
    g_autoptr(GCancellable) pending = c;
    g_autoptr(WebKitNetworkSession) owned = s;
    if (pending) g_cancellable_cancel(pending);
  });
}

std::filesystem::path webExtensionDir() {
  // The installed copy beside the program; a program run from the build tree uses the tree's.
  if (auto installed = installedFolder(build::kInstallWebExtensionDir, "libkvwebext.so")) return *installed;
  return KV_WEBEXT_BUILD_DIR;
}

namespace {

constexpr Logger kLog{tags::AppShell};

// Only the local file server's own certificate, and only for that host name.
void trust(GtkEnvironment& env, const std::string& pem) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
  if (!certificate) {
    throw Error("The file server certificate cannot be read: " +
                std::string(error ? error->message : "unreadable certificate"));
  }
  webkit_network_session_allow_tls_certificate_for_host(env.session, certificate, "localhost");
}

std::shared_ptr<GtkEnvironment> makeEnvironment(const platform::EnvironmentSettings& settings) {
  auto env = std::make_shared<GtkEnvironment>();
  std::filesystem::create_directories(settings.userDataFolder);
  if (settings.exclusiveUserDataFolder) {
    const auto lockPath = settings.userDataFolder / ".lock";
    env->lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (env->lockFd < 0 || ::flock(env->lockFd, LOCK_EX | LOCK_NB) != 0) {
      throw Error("The web view data folder is in use by another process: " + settings.userDataFolder.string());
    }
  }
  const auto data = settings.userDataFolder.string();
  const auto cache = (settings.userDataFolder / "Cache").string();
  env->session = webkit_network_session_new(data.c_str(), cache.c_str());
  env->cancellable = g_cancellable_new();
  if (!settings.trustedLocalhostCertificatePem.empty()) trust(*env, settings.trustedLocalhostCertificatePem);
  return env;
}

// Sets the cookie in the session's store and calls `done` with the failure text, or nothing.
void addLocalhostCookie(GtkEnvironment& env, const std::string& name, const std::string& value,
                        std::function<void(std::optional<std::string>)> done) {
  g_autoptr(SoupCookie) cookie = soup_cookie_new(name.c_str(), value.c_str(), "localhost", "/", -1);
  soup_cookie_set_secure(cookie, TRUE);
  soup_cookie_set_http_only(cookie, TRUE);
  soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(env.session);
  webkit_cookie_manager_add_cookie(
      cookies, cookie, env.cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        g_autoptr(GError) error = nullptr;
        if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
          (*done)(std::nullopt);
        } else {
          (*done)(std::string(error ? error->message : "unknown error"));
        }
      },
      new std::function<void(std::optional<std::string>)>(std::move(done)));
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<platform::Environment>> GtkWebEngine::createEnvironment(
    platform::EnvironmentSettings settings) {
  // Held by pointer: a lambda capturing the settings by value inside a co_await expression is
  // mis-copied by this compiler's coroutine lowering.
  auto shared = std::make_shared<const platform::EnvironmentSettings>(std::move(settings));
  std::function<std::shared_ptr<GtkEnvironment>()> make = [shared] {
    auto env = makeEnvironment(*shared);
    if (!shared->localhostCookieName.empty()) {
      // Not awaited: setting it starts the engine's network process, and the first web view can
      // start its own processes meanwhile; page loads wait for it (whenCookieSet).
      env->cookieStarted();
      std::weak_ptr<GtkEnvironment> weak = env;
      addLocalhostCookie(*env, shared->localhostCookieName, shared->localhostCookieValue,
                         [weak](std::optional<std::string> failure) {
                           if (failure) {
                             kLog.error("The web engine refused the file server's access cookie: " + *failure);
                           }
                           if (auto env = weak.lock()) env->cookieDone(std::move(failure));
                         });
    }
    return env;
  };
  co_return co_await Runtime::instance().onUi(std::move(make));
}

void GtkEnvironment::whenCookieSet(std::function<void(const std::optional<std::string>&)> load) {
  if (cookiePending_) {
    waitingLoads_.push_back(std::move(load));
  } else {
    load(cookieFailure_);
  }
}

void GtkEnvironment::cookieDone(std::optional<std::string> failure) {
  if (!failure) kLog.debug("Access cookie set");
  cookiePending_ = false;
  cookieFailure_ = std::move(failure);
  for (auto& load : std::exchange(waitingLoads_, {})) load(cookieFailure_);
}

boost::asio::awaitable<void> GtkWebEngine::disposeEnvironment(std::shared_ptr<platform::Environment> environment) {
  // The session goes once the last web view using it has gone.
  environment.reset();
  co_return;
}

void GtkWebEngine::trustLocalhostCertificate(std::shared_ptr<platform::Environment> environment, std::string pem) {
  auto env = std::dynamic_pointer_cast<GtkEnvironment>(environment);
  if (!env) return;
  Runtime::instance().postToUi([env, pem = std::move(pem)] {
    try {
      trust(*env, pem);
    } catch (const std::exception& e) {
      kLog.error("Failed to trust the file server certificate", e);
    }
  });
}

}  // namespace kv::gtk
