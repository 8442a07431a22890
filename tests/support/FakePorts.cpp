/*
 * Implements the scripted ports that tests run the core against: calls are recorded, counted or
 * answered from fields the test sets, and failure flags turn some of them into errors. The
 * FakePorts constructor puts pointers to its own members into the global port table, and its
 * destructor empties that table. Code that uses the ports must therefore run within the object's
 * lifetime.
 */
#include "support/FakePorts.h"

#include "core/Errors.h"

namespace kv::test {

std::filesystem::path FakePaths::applicationSupportDir() {
  if (failAppSupport) throw Error("no application-support folder");
  // Only the path is returned; the folder is not created, unlike the one from temporaryDir().
  return root.path() / "support";
}

std::optional<std::filesystem::path> FakePaths::temporaryDir() {
  if (noTemp) return std::nullopt;
  auto p = root.path() / "tmp";
  std::filesystem::create_directories(p);
  return p;
}

platform::PackageInfo FakeSystem::packageInfo() {
  if (failPackageInfo) throw Error("package information unavailable");
  return package;
}

platform::DeviceDescription FakeSystem::deviceDescription() {
  if (failDevice) throw Error("device information unavailable");
  return device;
}

std::int64_t FakeSystem::uptimeMilliseconds() {
  if (failUptime) throw Error("no boot clock");
  return uptime;
}

// The values are fixed, so whatever a test derives from the device comes out the same in each run.
platform::DeviceDescription FakeSystem::fakeDevice() {
  platform::DeviceDescription d;
  d.computerName = "kv-test";
  d.numberOfCores = 4;
  d.systemMemoryInMegabytes = 8192;
  d.userName = "tester";
  d.name = "Debian GNU/Linux";
  d.id = "debian";
  d.versionId = "12";
  d.kernelRelease = "6.1.0-test";
  d.deviceId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  return d;
}

boost::asio::awaitable<void> FakeUi::showRoot() {
  ++rootShown;
  co_return;
}

boost::asio::awaitable<std::shared_ptr<platform::Environment>> FakeWebEngine::createEnvironment(
    platform::EnvironmentSettings settings) {
  // A refused request throws before the count, so `created` covers successes only.
  if (fail) throw Error("environment refused");
  ++created;
  co_return std::make_shared<FakeEnvironment>(std::move(settings));
}

boost::asio::awaitable<void> FakeWebEngine::disposeEnvironment(std::shared_ptr<platform::Environment>) {
  ++disposed;
  co_return;
}

void FakeWebViewController::evaluate(const std::string& script, std::function<void()> done) {
  scripts.push_back(script);
  // The script is recorded even without a completion; an empty one is not stored, so what
  // evaluate() puts in `pendingEvaluations` can be called.
  if (!done) return;
  if (holdEvaluations) {
    pendingEvaluations.push_back(std::move(done));
  } else {
    done();
  }
}

void FakeWebViewController::addScriptHandler(const std::string& name, platform::ScriptHandler handler) {
  handlers.emplace_back(name, std::move(handler));
}

void FakeWebViews::createWebView(std::shared_ptr<platform::Environment> environment, platform::WebViewSettings settings,
                                 std::string initialUrl, platform::WebViewCallbacks callbacks) {
  // The callbacks are stored, not called; the test fires them from the record, with the controller
  // created here.
  views.push_back({std::move(environment), settings, std::move(initialUrl), std::move(callbacks),
                   std::make_shared<FakeWebViewController>()});
}

boost::asio::awaitable<platform::ChannelResult> FakeHostChannels::invoke(const std::string& channel,
                                                                         const std::string& method,
                                                                         nlohmann::json arguments) {
  // Recorded before the error check, so a failing call shows up in `calls` too.
  calls.push_back({channel, method, std::move(arguments)});
  if (!error.empty()) throw Error(error);
  co_return next;
}

boost::asio::awaitable<bool> FakeUrlLauncher::launch(std::string url, platform::LaunchMode mode) {
  // Also recorded before the error check.
  launched.emplace_back(std::move(url), mode);
  if (!error.empty()) throw Error(error);
  co_return result;
}

boost::asio::awaitable<std::optional<std::filesystem::path>> FakeSaveDialog::chooseSavePath(
    std::string fileName, std::vector<platform::FileFilter> offered) {
  proposed.push_back(std::move(fileName));
  // Each call replaces the filters of the one before, whereas `proposed` grows.
  filters = std::move(offered);
  co_return answer;
}

FakePorts::FakePorts() {
  auto& p = platform::ports();
  p.paths = &paths;
  p.system = &system;
  p.ui = &ui;
  p.webEngine = &webEngine;
  p.webViews = &webViews;
  p.hostChannels = &hostChannels;
  p.urlLauncher = &urlLauncher;
  p.saveDialog = &saveDialog;
  p.processes = &processes;
  p.notifications = &notifications;
  p.pushService = &pushService;
}

FakePorts::~FakePorts() {
  platform::ports() = {};
}

}  // namespace kv::test
