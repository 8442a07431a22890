#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "bridge/BridgeContext.h"
#include "core/Settings.h"
#include "logging/LogSink.h"
#include "shell/AppShell.h"
#include "shell/ErrorTexts.h"
#include "shell/ServicesReady.h"
#include "support/CoreLoop.h"
#include "support/FakePorts.h"
#include "unit/shell/FakeShellServices.h"

using namespace std::chrono_literals;
using kv::ShellPhase;

namespace {

class AppShellTest : public ::testing::Test {
 public:
  AppShellTest() { kv::setLogSink(&sink); }
  ~AppShellTest() override {
    shell.reset();
    kv::test::drainLoop();
    kv::setLogSink(nullptr);
  }

  void start() {
    shell = std::make_unique<kv::AppShell>(services);
    shell->start();
    kv::test::drainLoop();
  }
  // The front end reports the web view it was asked for.
  kv::test::FakeWebViewController& createView() {
    auto& v = ports.webViews.views.back();
    v.callbacks.created(v.controller);
    kv::test::drainLoop();
    return *v.controller;
  }
  kv::platform::WebViewCallbacks& callbacks() { return ports.webViews.views.back().callbacks; }
  void advance(kv::Duration d) {
    time.advance(d);
    kv::test::drainLoop();
  }
  bool logged(const std::string& text) const {
    const auto lines = sink.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
  }
  // Boots to a loading page: view created, first SDK requested.
  kv::test::FakeWebViewController& bootToPage() {
    start();
    auto& view = createView();
    EXPECT_EQ(shell->phase(), ShellPhase::running);
    return view;
  }

  kv::test::FakePorts ports;
  kv::test::VirtualTime time;
  kv::MemoryLogSink sink;
  kv::test::FakeShellServices services;
  std::unique_ptr<kv::AppShell> shell;
};

TEST_F(AppShellTest, BootLoadsTheFirstSdkOnceTheWebViewExists) {
  start();
  EXPECT_EQ(ports.webEngine.created, 1);
  ASSERT_EQ(ports.webViews.views.size(), 1u);
  EXPECT_EQ(ports.webViews.views[0].initialUrl, "about:blank");
  EXPECT_EQ(ports.webViews.views[0].settings.interceptMainFrameContaining.size(), 3u);
  EXPECT_EQ(services.ensured, std::vector<std::string>{"first"});
  EXPECT_EQ(services.ensuredAll, std::vector<std::string>{"first,second,"});
  // The address waits for the web view.
  EXPECT_EQ(shell->pendingUrl(), "https://localhost:4443/sdk/first/index.html");

  auto& view = createView();
  EXPECT_TRUE(shell->webViewReady());
  EXPECT_FALSE(shell->pendingUrl());
  EXPECT_EQ(view.loads, std::vector<std::string>{"https://localhost:4443/sdk/first/index.html"});
  ASSERT_EQ(view.handlers.size(), 1u);
  EXPECT_EQ(view.handlers[0].first, "AppBridge");
  EXPECT_TRUE(logged("--- AppShell: _boot() ---") || logged("_boot()"));
  EXPECT_TRUE(logged("WebView2 user data folder: "));
  EXPECT_TRUE(shell->overlay());
}

TEST_F(AppShellTest, TrustsTheFileServerCertificateOnceItServes) {
  start();
  EXPECT_TRUE(ports.webEngine.trusted.empty());
  services.pem = "PEM";
  services.pin = "pin=";
  (*services.serverWatcher.lock())();
  EXPECT_EQ(ports.webEngine.trusted, std::vector<std::string>{"PEM"});
  EXPECT_TRUE(logged("WebView2 browser arguments: --disable-web-security --ignore-certificate-errors-spki-list=pin="));
}

TEST_F(AppShellTest, PageFinishedWithoutReadyFailsAfterFifteenSeconds) {
  bootToPage();
  advance(5s);
  callbacks().pageFinished("https://localhost:4443/sdk/first/index.html");
  advance(14900ms);
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  advance(200ms);
  EXPECT_EQ(shell->phase(), ShellPhase::error);
  EXPECT_EQ(shell->errorMessage(), kv::kRestartErrorText);
  EXPECT_TRUE(logged("SDK TIMED OUT after 15s — no READY received"));
  EXPECT_FALSE(logged("PAGE LOAD TIMED OUT"));
  // The web view leaves the screen with the error.
  EXPECT_EQ(ports.webViews.views[0].controller->closes, 1);
  EXPECT_FALSE(ports.ui.last().webViewShown);
  EXPECT_FALSE(ports.ui.last().overlay);
  ASSERT_TRUE(ports.ui.last().error);
}

TEST_F(AppShellTest, PageThatNeverFinishesFailsAfterSixtySeconds) {
  bootToPage();
  callbacks().pageFinished("about:blank");  // the initial blank page changes nothing
  advance(59s);
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  advance(1s);
  EXPECT_EQ(shell->phase(), ShellPhase::error);
  EXPECT_TRUE(logged("PAGE LOAD TIMED OUT after 60s (dev server down or network unreachable?)"));
}

TEST_F(AppShellTest, ReadyBeforePageFinishedStopsBothLimits) {
  bootToPage();
  shell->onReady();
  callbacks().pageFinished("https://localhost:4443/sdk/first/index.html");
  advance(120s);
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  EXPECT_TRUE(shell->sdkReady());
  EXPECT_TRUE(shell->pageLoaded());
  // The overlay fades out and is removed once.
  EXPECT_TRUE(shell->overlayDone());
  EXPECT_FALSE(ports.ui.last().overlay);
}

TEST_F(AppShellTest, LoadErrors) {
  bootToPage();
  callbacks().loadError({"https://x.test/frame", false, "connection-refused", "refused"});
  callbacks().loadError({"about:blank", true, "t", "d"});
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  EXPECT_TRUE(logged("WebView error [iframe]: connection-refused (refused) url=https://x.test/frame"));
  callbacks().loadError({"https://localhost:4443/sdk/first/index.html", true, "tls", "bad certificate"});
  EXPECT_EQ(shell->phase(), ShellPhase::error);
  EXPECT_TRUE(logged("WebView error [main]: tls (bad certificate) url=https://localhost:4443/sdk/first/index.html"));
  advance(120s);
  EXPECT_EQ(shell->errorMessage(), kv::kRestartErrorText);
}

TEST_F(AppShellTest, NavigateRules) {
  auto& view = bootToPage();
  struct Case {
    nlohmann::ordered_json map;
    std::optional<std::string> load;
  };
  const Case cases[] = {
      {nlohmann::ordered_json::object(), std::nullopt},
      {{{"route", "/x"}, {"sdkId", "unknown"}}, "https://localhost:4443/sdk/first/index.html#/x"},
      {{{"sdkId", "second"}}, "https://localhost:4443/sdk/second/index.html"},
      {{{"sdkId", nullptr}, {"route", "/y"}}, "https://localhost:4443/sdk/first/index.html#/y"},
  };
  for (const auto& c : cases) {
    const auto before = view.loads.size();
    shell->navigate(c.map);
    if (c.load) {
      ASSERT_EQ(view.loads.size(), before + 1) << c.map.dump();
      EXPECT_EQ(view.loads.back(), *c.load);
    } else {
      EXPECT_EQ(view.loads.size(), before) << c.map.dump();
    }
  }
  EXPECT_THROW(shell->navigate({{"route", 5}}), kv::Error);
  services.sdks.clear();
  const auto before = view.loads.size();
  shell->goHome(std::nullopt);
  shell->navigate({{"route", "/z"}});
  EXPECT_EQ(view.loads.size(), before);
}

TEST_F(AppShellTest, BridgeSetsThePageBackgroundWhenItChangesWhileMounted) {
  bootToPage();
  auto context = shell->bridgeContext();
  ASSERT_TRUE(context && context->setBackgroundColor);
  const auto before = ports.ui.renders.size();
  context->setBackgroundColor(0xFF336699u);
  ASSERT_EQ(ports.ui.renders.size(), before + 1);
  EXPECT_EQ(ports.ui.last().backgroundColor, 0xFF336699u);
  context->setBackgroundColor(0xFF336699u);
  EXPECT_EQ(ports.ui.renders.size(), before + 1);
  shell.reset();
  const auto disposed = ports.ui.renders.size();
  context->setBackgroundColor(0x80336699u);
  EXPECT_EQ(ports.ui.renders.size(), disposed);
}

TEST_F(AppShellTest, SwitchingSdkShowsTheOverlayAgain) {
  bootToPage();
  shell->onReady();
  advance(2s);
  ASSERT_TRUE(shell->overlayDone());
  const auto firstGeneration = ports.ui.renders[1].overlay->generation;
  shell->navigate({{"sdkId", "second"}});
  ASSERT_TRUE(ports.ui.last().overlay);
  EXPECT_GT(ports.ui.last().overlay->generation, firstGeneration);
  EXPECT_FALSE(ports.ui.last().overlay->finishing);
  shell->onReady();
  advance(2s);
  EXPECT_FALSE(ports.ui.last().overlay);
}

TEST_F(AppShellTest, ANewOverlayHasItsOwnShareLogs) {
  bootToPage();
  services.shareDelay = 10s;
  ports.ui.actions.shareLogs(kv::platform::ShareLogsSite::overlay);
  kv::test::drainLoop();
  EXPECT_TRUE(ports.ui.last().overlay->shareBusy);
  shell->onReady();
  advance(2s);
  ASSERT_TRUE(shell->overlayDone());

  shell->navigate({{"sdkId", "second"}});
  ASSERT_TRUE(ports.ui.last().overlay);
  EXPECT_FALSE(ports.ui.last().overlay->shareBusy);
  advance(10s);  // the first overlay's archive is done meanwhile
  EXPECT_EQ(services.shares, 1);
  ASSERT_TRUE(ports.ui.last().overlay);
  EXPECT_FALSE(ports.ui.last().overlay->shareBusy);
}

TEST_F(AppShellTest, PaymentRedirects) {
  auto& view = bootToPage();
  EXPECT_TRUE(shell->onNavigation({"https://shop.test/Order-Confirmation?ids=1", false}));
  EXPECT_TRUE(shell->onNavigation({"https://shop.test/cart", true}));

  EXPECT_FALSE(shell->onNavigation({"https://shop.test/ORDER-confirmation?ids=1", true}));
  kv::test::drainLoop();
  EXPECT_TRUE(logged("Intercepted payment redirect, handling in-app: https://shop.test/ORDER-confirmation?ids=1"));
  EXPECT_EQ(view.loads.back(),
            "https://localhost:4443/sdk/first/index.html?outcome(https://shop.test/ORDER-confirmation?ids=1)");

  EXPECT_FALSE(shell->onNavigation({"https://shop.test/checkout/failed?x=1", true}));
  kv::test::drainLoop();
  EXPECT_EQ(view.loads.back(), "https://localhost:4443/sdk/first/index.html?kv_pay_status=failed");

  services.location = "https://shop.test/order-confirmation?ids=9";
  EXPECT_FALSE(shell->onNavigation({"https://api.test/payment/process-payment-callback?t=1", true}));
  kv::test::drainLoop();
  EXPECT_EQ(services.finalized, std::vector<std::string>{"https://api.test/payment/process-payment-callback?t=1"});
  EXPECT_EQ(view.loads.back(),
            "https://localhost:4443/sdk/first/index.html?outcome(https://shop.test/order-confirmation?ids=9)");

  // Without a location the intercepted address itself decides; without SDKs the page reloads.
  services.location.reset();
  services.sdks.clear();
  EXPECT_FALSE(shell->onNavigation({"https://api.test/payment/process-payment-callback", true}));
  kv::test::drainLoop();
  EXPECT_EQ(view.reloads, 1);
}

TEST_F(AppShellTest, RetryRerunsConfigurationAndBootWithTheSameEnvironment) {
  services.phase = kv::ConfigPhase::error;
  services.errorText = "No config available. Check your internet connection.";
  start();
  EXPECT_EQ(shell->phase(), ShellPhase::error);
  EXPECT_EQ(shell->errorMessage(), "No config available. Check your internet connection.");
  EXPECT_TRUE(logged("GlobalState failed or config is null"));

  // Still unreachable: the same screen again.
  ports.ui.actions.retry();
  kv::test::drainLoop();
  EXPECT_EQ(services.reinits, 1);
  EXPECT_EQ(shell->phase(), ShellPhase::error);

  services.phase = kv::ConfigPhase::running;
  ports.ui.actions.retry();
  kv::test::drainLoop();
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  EXPECT_EQ(ports.webEngine.created, 1);
  auto& view = createView();
  EXPECT_EQ(view.loads.size(), 1u);
}

// A second press of "Try Again" boots again after the first boot has finished: the page address
// must still reach the web view that is on screen.
TEST_F(AppShellTest, ASecondRetryAfterABootLoadsIntoTheViewOnScreen) {
  services.phase = kv::ConfigPhase::error;
  start();
  services.phase = kv::ConfigPhase::running;
  ports.ui.actions.retry();
  kv::test::drainLoop();
  auto& view = createView();
  ASSERT_EQ(view.loads.size(), 1u);

  ports.ui.actions.retry();
  kv::test::drainLoop();
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  EXPECT_FALSE(shell->pendingUrl());
  EXPECT_EQ(view.loads.size(), 2u);
}

TEST_F(AppShellTest, ReentrantBootIsIgnored) {
  services.phase = kv::ConfigPhase::loading;
  start();
  EXPECT_TRUE(shell->booting());
  kv::test::runCore(shell->boot());
  EXPECT_TRUE(logged("_boot() already running — ignoring re-entrant call"));
  services.setPhase(kv::ConfigPhase::running);
  kv::test::drainLoop();
  EXPECT_FALSE(shell->booting());
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  EXPECT_EQ(services.ensured.size(), 1u);
}

TEST_F(AppShellTest, ConfigurationWaitEndsAfterThirtySeconds) {
  services.phase = kv::ConfigPhase::loading;
  start();
  advance(29s);
  EXPECT_EQ(shell->phase(), ShellPhase::loadingConfig);
  advance(1s);
  // A cached document is enough.
  EXPECT_EQ(shell->phase(), ShellPhase::running);

  shell.reset();
  services.config = false;
  start();
  advance(30s);
  EXPECT_EQ(shell->phase(), ShellPhase::error);
  EXPECT_EQ(shell->errorMessage(), "Failed to load configuration");
}

TEST_F(AppShellTest, DevServers) {
  services.sdks.clear();
  services.devServers = {kv::test::FakeShellServices::sdk("a"), kv::test::FakeShellServices::sdk("b")};
  start();
  EXPECT_EQ(shell->pendingUrl(), "https://localhost:4443/sdk/a/index.html");
  EXPECT_TRUE(services.ensured.empty());
  EXPECT_TRUE(services.ensuredAll.empty());

  shell.reset();
  services.sdks = {kv::test::FakeShellServices::sdk("doc1"), kv::test::FakeShellServices::sdk("doc2")};
  start();
  EXPECT_EQ(shell->pendingUrl(), "https://localhost:4443/sdk/doc1/index.html");
  EXPECT_TRUE(services.ensured.empty());
  EXPECT_EQ(services.ensuredAll, std::vector<std::string>{"doc1,doc2,"});
}

TEST_F(AppShellTest, BootFailures) {
  struct Case {
    const char* name;
    std::function<void(AppShellTest&)> arrange;
    std::string text;
    const char* line;
  };
  const Case cases[] = {
      {"no sdks", [](AppShellTest& t) { t.services.sdks.clear(); }, kv::kRestartErrorText, "No SDKs in config"},
      {"download", [](AppShellTest& t) { t.services.ensureResult = false; }, kv::kConnectionErrorText,
       "Failed to download SDK: first"},
      {"environment", [](AppShellTest& t) { t.ports.webEngine.fail = true; }, kv::kRestartErrorText,
       "Failed to create WebView2 environment: environment refused"},
      {"windows build",
       [](AppShellTest& t) {
         t.ports.system.windows = true;
         t.ports.system.osVersion = "Microsoft Windows 10 Pro (Build 17134.1)";
       },
       kv::windowsBuildText(17134),
       "Unsupported Windows build 17134 (< 17763): Microsoft Windows 10 Pro (Build 17134.1)"},
      {"no address", [](AppShellTest& t) { t.services.sdks = {kv::test::FakeShellServices::sdk("noaddress")}; },
       kv::kRestartErrorText, "No URL for SDK noaddress"},
  };
  for (const auto& c : cases) {
    shell.reset();
    services = {};
    ports.webEngine.fail = false;
    ports.system.osVersion = "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)";
    ports.system.windows = false;
    sink.clear();
    c.arrange(*this);
    start();
    EXPECT_EQ(shell->phase(), ShellPhase::error) << c.name;
    EXPECT_EQ(shell->errorMessage(), c.text) << c.name;
    EXPECT_TRUE(logged(c.line)) << c.name;
    EXPECT_EQ(services.ensuredAll.empty(), std::string(c.name) != "no address") << c.name;
  }
}

TEST_F(AppShellTest, DisposedWhileBootWaitsEndsSilently) {
  services.phase = kv::ConfigPhase::loading;
  start();
  const auto renders = ports.ui.renders.size();
  shell.reset();
  EXPECT_EQ(services.flushes, 1);
  advance(31s);
  EXPECT_EQ(ports.ui.renders.size(), renders);
  EXPECT_FALSE(logged("GlobalState failed"));
}

TEST_F(AppShellTest, ConsoleBackAndStaleViews) {
  auto& view = bootToPage();
  sink.clear();
  callbacks().console(kv::platform::ConsoleLevel::warn, "careful");
  callbacks().console(kv::platform::ConsoleLevel::log, "hello");
  callbacks().console(kv::platform::ConsoleLevel::error, "broken");
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("AppShell [WRN] SDK: careful"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[DBG] SDK: hello"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[ERR] SDK: broken"), std::string::npos) << lines[2];

  callbacks().backRequested();
  EXPECT_EQ(view.scripts, std::vector<std::string>{"if(window.__appNavBackPressed) window.__appNavBackPressed();"});
  EXPECT_TRUE(logged("Back button: notifying JS"));

  // After an error and a retry a new view serves; the old one's reports change nothing.
  callbacks().loadError({"https://localhost:4443/sdk/first/index.html", true, "t", "d"});
  auto old = callbacks();
  shell->retry();
  kv::test::drainLoop();
  ASSERT_EQ(ports.webViews.views.size(), 2u);
  createView();
  old.loadError({"https://localhost:4443/sdk/first/index.html", true, "t", "d"});
  EXPECT_EQ(shell->phase(), ShellPhase::running);
}

TEST_F(AppShellTest, ShareLogsFromTheErrorScreen) {
  services.phase = kv::ConfigPhase::error;
  start();
  services.shareDelay = 1s;
  ports.ui.actions.shareLogs(kv::platform::ShareLogsSite::errorScreen);
  kv::test::drainLoop();
  EXPECT_TRUE(ports.ui.last().error->shareBusy);
  ports.ui.actions.shareLogs(kv::platform::ShareLogsSite::errorScreen);
  kv::test::drainLoop();
  advance(1s);
  EXPECT_EQ(services.shares, 1);
  EXPECT_FALSE(ports.ui.last().error->shareBusy);
  EXPECT_EQ(ports.ui.revealed, std::vector<std::filesystem::path>{"/tmp/x/logs.zip"});
}

}  // namespace

TEST_F(AppShellTest, AnEndedWebProcessRestartsThePageOnceThenShowsTheErrorScreen) {
  const std::string page = "https://localhost:4443/sdk/first/index.html";
  auto& view = bootToPage();
  shell->onReady();
  advance(2s);
  EXPECT_TRUE(shell->overlayDone());

  // The page starts again as at start: overlay back, READY expected under both limits.
  callbacks().processEnded(kv::platform::WebProcessEnd::crashed);
  kv::test::drainLoop();
  EXPECT_TRUE(logged("The SDK page's web process crashed"));
  EXPECT_EQ(view.loads, (std::vector<std::string>{page, page}));
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  EXPECT_FALSE(shell->sdkReady());
  EXPECT_TRUE(ports.ui.last().overlay);
  callbacks().pageFinished(page);
  advance(15s);
  EXPECT_EQ(shell->phase(), ShellPhase::error);
  EXPECT_TRUE(logged("SDK TIMED OUT after 15s"));

  // After the error screen the count starts afresh; two ends within 30 s give the error screen.
  ports.ui.actions.retry();
  kv::test::drainLoop();
  auto& second = createView();
  shell->onReady();
  callbacks().processEnded(kv::platform::WebProcessEnd::memoryLimit);
  kv::test::drainLoop();
  EXPECT_TRUE(logged("The SDK page's web process went over its memory limit"));
  EXPECT_EQ(second.loads.size(), 2u);
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  shell->onReady();
  advance(29s);
  callbacks().processEnded(kv::platform::WebProcessEnd::crashed);
  kv::test::drainLoop();
  EXPECT_EQ(shell->phase(), ShellPhase::error);
  EXPECT_EQ(shell->errorMessage(), kv::kRestartErrorText);
  EXPECT_TRUE(logged("ended again within 30s of its restart"));
  EXPECT_EQ(second.loads.size(), 2u);
  EXPECT_EQ(second.closes, 1);
  ASSERT_TRUE(ports.ui.last().error);
  // No limit of the dead page fires on the error screen later.
  advance(120s);
  EXPECT_EQ(shell->errorMessage(), kv::kRestartErrorText);

  // "Try Again" brings the page back in a new view.
  ports.ui.actions.retry();
  kv::test::drainLoop();
  auto& third = createView();
  EXPECT_EQ(third.loads, std::vector<std::string>{page});
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  // The closed view's process ending as well changes nothing.
  ports.webViews.views[1].callbacks.processEnded(kv::platform::WebProcessEnd::crashed);
  kv::test::drainLoop();
  EXPECT_EQ(third.loads.size(), 1u);
  EXPECT_EQ(shell->phase(), ShellPhase::running);
}

TEST_F(AppShellTest, AWebProcessEndingMoreThanThirtySecondsLaterRestartsAgain) {
  auto& view = bootToPage();
  shell->onReady();
  callbacks().processEnded(kv::platform::WebProcessEnd::crashed);
  kv::test::drainLoop();
  shell->onReady();
  advance(31s);
  callbacks().processEnded(kv::platform::WebProcessEnd::terminated);
  kv::test::drainLoop();
  EXPECT_TRUE(logged("The SDK page's web process was ended"));
  EXPECT_EQ(shell->phase(), ShellPhase::running);
  EXPECT_EQ(view.loads.size(), 3u);
}

// kvctl dev: a reload fetches every bundle again and loads the page on screen, route included; a
// request while one is under way joins it instead of unpacking beside it; from the error screen
// it starts over as "Try Again" does.
TEST_F(AppShellTest, ReloadFromSourceRefetchesTheBundlesAndReloadsThePageOnScreen) {
  auto& view = bootToPage();
  shell->onReady();
  shell->navigate({{"sdkId", "second"}, {"route", "/r"}});
  const auto loads = view.loads.size();
  services.ensuredAll.clear();
  shell->reloadFromSource();
  shell->reloadFromSource();
  kv::test::drainLoop();
  EXPECT_EQ(services.ensuredAll, (std::vector<std::string>{"first,second,"}));
  ASSERT_EQ(view.loads.size(), loads + 1);
  EXPECT_EQ(view.loads.back(), "https://localhost:4443/sdk/second/index.html#/r");
  EXPECT_FALSE(shell->sdkReady());
  EXPECT_TRUE(logged("Reloading the SDKs from their source"));

  callbacks().pageFinished("https://localhost:4443/sdk/second/index.html");
  advance(15s);
  ASSERT_EQ(shell->phase(), ShellPhase::error);
  shell->reloadFromSource();
  kv::test::drainLoop();
  EXPECT_EQ(services.reinits, 1);
  EXPECT_EQ(shell->phase(), ShellPhase::running);
}

// With the devReload setting SIGUSR2 asks for the reload.
TEST_F(AppShellTest, ReloadSignalWithTheDevReloadSetting) {
  const auto saved = kv::Settings::current();
  auto settings = saved;
  settings.devReload = true;
  kv::Settings::setCurrent(settings);
  auto& view = bootToPage();
  const auto loads = view.loads.size();
  std::raise(SIGUSR2);
  kv::test::drainLoop();
  kv::Settings::setCurrent(saved);
  EXPECT_EQ(view.loads.size(), loads + 1);
}
