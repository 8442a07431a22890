#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "sdk/AccessSecret.h"
#include "shell/AppShell.h"
#include "shell/ErrorTexts.h"
#include "shell/ServicesReady.h"

namespace kv {

namespace {
constexpr Logger kLog{tags::AppShell};
}  // namespace

asio::awaitable<bool> AppShell::createEnvironment() {
  if (environment_) co_return true;
  try {
    auto* engine = platform::ports().webEngine;
    if (!engine) throw StateError("No WebEngine port installed");
    const auto folder = platform::paths().applicationSupportDir() / kWebViewDataFolder;
    platform::EnvironmentSettings settings;
    settings.userDataFolder = folder;
    settings.exclusiveUserDataFolder = true;
    settings.localhostCookieName = sdk::access::kCookieName;
    settings.localhostCookieValue = sdk::access::token();
    kLog.info("WebView2 user data folder: " + folder.string());
    auto life = life_;
    auto env = co_await engine->createEnvironment(settings);
    if (!life->mounted) co_return false;
    environment_ = std::move(env);
    fileServerTrusted_ = false;
    trustFileServer();
    co_return true;
  } catch (const std::exception& e) {
    kLog.error("Failed to create WebView2 environment", e);
    co_return false;
  }
}

void AppShell::trustFileServer() {
  if (!environment_ || fileServerTrusted_) return;
  const auto pem = services_.fileServerCertificatePem();
  const auto pin = services_.fileServerPin();
  if (!pem || !pin) return;
  fileServerTrusted_ = true;
  // The engine has no pin list: the file server's own certificate is trusted for localhost.
  kLog.info("WebView2 browser arguments: --disable-web-security --ignore-certificate-errors-spki-list=" + *pin);
  if (auto* engine = platform::ports().webEngine) engine->trustLocalhostCertificate(environment_, *pem);
}

// ---- boot ----------------------------------------------------------------------------------

asio::awaitable<void> AppShell::boot() {
  if (booting_) {
    kLog.warn("_boot() already running — ignoring re-entrant call");
    co_return;
  }
  booting_ = true;
  auto life = life_;
  try {
    co_await bootBody(life);
  } catch (...) {
    if (life->mounted) booting_ = false;
    throw;
  }
  if (life->mounted) booting_ = false;
}

asio::awaitable<void> AppShell::waitForConfig(std::shared_ptr<Life> life) {
  if (services_.configPhase() != ConfigPhase::loading) co_return;
  // Released by the first change of the phase or by the time limit, whichever comes first.
  struct Wait {
    std::function<void()> resume;
    void release() {
      if (auto r = std::exchange(resume, nullptr)) r();
    }
  };
  auto wait = std::make_shared<Wait>();
  Timer limit(Runtime::instance().core());
  std::shared_ptr<void> watch;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        wait->resume = [h] {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h] { (*h)(); });
        };
        watch = services_.watchConfigPhase([wait] { wait->release(); });
        limit.start(kConfigWait, [wait] { wait->release(); });
      },
      asio::use_awaitable);
  (void)life;
}

asio::awaitable<void> AppShell::bootBody(std::shared_ptr<Life> life) {
  kLog.section("_boot()");
  // A web view still on screen (a second retry after the first boot finished) stays ready: only
  // its own creation would load a parked address, and it will not be created again.
  if (!viewPresent_) {
    webViewReady_ = false;
    webViewController_.reset();
  }
  pendingUrl_.reset();
  phase_ = ShellPhase::loadingConfig;
  errorMessage_.reset();
  sdkReady_ = false;
  overlayDone_ = false;
  redraw();

  const std::string version = platform::system().osVersionText();
  const auto build = platform::system().isWindows() ? windowsBuildOf(version) : std::nullopt;
  if (build && *build < kMinimumWindowsBuild) {
    kLog.error("Unsupported Windows build " + std::to_string(*build) + " (< " + std::to_string(kMinimumWindowsBuild) +
               "): " + version);
    showError(windowsBuildText(*build));
    co_return;
  }

  // No environment integrity checks exist on this platform: they find nothing.
  const bool created = co_await createEnvironment();
  if (!life->mounted) co_return;
  if (!created) {
    showError(kRestartErrorText);
    co_return;
  }

  kLog.debug("Boot: web view environment ready");
  if (!webViewShown_) {
    webViewShown_ = true;
    redraw();
  }

  co_await waitForConfig(life);
  if (!life->mounted) co_return;
  kLog.debug("Boot: configuration ready");

  if (services_.configPhase() == ConfigPhase::error || !services_.hasConfig()) {
    kLog.error("GlobalState failed or config is null");
    showError(services_.configErrorText().value_or("Failed to load configuration"));
    co_return;
  }

  const auto documentSdks = services_.configSdks();
  const auto devServers = services_.devServerSdks();
  const auto& chosen = documentSdks.empty() && !devServers.empty() ? devServers : documentSdks;
  if (chosen.empty()) {
    kLog.error("No SDKs in config");
    showError(kRestartErrorText);
    co_return;
  }
  const SdkHandle first = chosen.front();
  if (devServers.empty()) {
    phase_ = ShellPhase::downloadingSdks;
    const bool ready = co_await services_.ensureSdk(first);
    if (!life->mounted) co_return;
    if (!ready) {
      kLog.error("Failed to download SDK: " + first.id);
      showError(kConnectionErrorText);
      co_return;
    }
    kLog.debug("Boot: first SDK ready");
  }
  if (!documentSdks.empty()) spawnGuarded(Runtime::instance().core(), services_.ensureAllSdks(documentSdks));
  // The page is served by the file server: a start still in progress (a first run generates its
  // key) is waited for, so the address does not fall back to the CDN for want of a port.
  co_await services_.awaitFileServer();
  if (!life->mounted) co_return;
  kLog.debug("Boot: file server ready");
  loadSdk(first);
}

}  // namespace kv
