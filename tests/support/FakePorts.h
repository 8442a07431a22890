/*
 * Provides test doubles for the platform ports: they keep what the core asks for in public fields
 * and take their answers from others. FakePorts owns one of each and registers them for its
 * lifetime. Environments and web view controllers handed out through shared pointers are fakes
 * too, and the test plays the platform's part by calling the stored callbacks. Process handling
 * differs: it inherits the POSIX implementation and replaces only the ending of this process.
 */
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Ports.h"
#include "platform/PosixProcesses.h"
#include "support/FakeNotificationPorts.h"
#include "support/TempDir.h"

namespace kv::test {

// Keeps both folders under one `root`: `support` for application data and `tmp` for temporary
// files. `failAppSupport` makes the first throw, while `noTemp` makes the second answer nothing.
class FakePaths : public platform::Paths {
 public:
  std::filesystem::path applicationSupportDir() override;
  std::optional<std::filesystem::path> temporaryDir() override;

  TempDir root;
  bool failAppSupport = false;
  bool noTemp = false;
};

class FakeSystem : public platform::System {
 public:
  std::string osVersionText() override { return osVersion; }
  bool isWindows() override { return windows; }
  bool windows = false;
  platform::PackageInfo packageInfo() override;
  std::string osVersion = "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)";
  platform::PackageInfo package{"dev.kvshell.KVShell", "0.1.0", "7"};
  bool failPackageInfo = false;

  // Device facts: `failDevice` / `failUptime` make them throw.
  platform::DeviceDescription deviceDescription() override;
  std::optional<std::string> productUuid() override { return uuid; }
  std::int64_t uptimeMilliseconds() override;
  // fakeDevice() is static, so it can supply this default before the object is complete.
  platform::DeviceDescription device = fakeDevice();
  std::optional<std::string> uuid;
  // One hour: 60 * 60 * 1000 milliseconds. It stands still until the test changes it.
  std::int64_t uptime = 3600000;
  bool failDevice = false;
  bool failUptime = false;
  static platform::DeviceDescription fakeDevice();
};

// Collects what the core tells the user interface, oldest first, and keeps the root screen's
// actions so a test can trigger them as a user would.
class FakeUi : public platform::Ui {
 public:
  boost::asio::awaitable<void> showRoot() override;
  void quit(int exitCode) override { quitCodes.push_back(exitCode); }
  void renderRoot(platform::RootScreenState state) override { renders.push_back(std::move(state)); }
  void setRootActions(platform::RootScreenActions a) override { actions = std::move(a); }
  void showToast(std::string text, Duration) override { toasts.push_back(std::move(text)); }
  void showInFileManager(std::filesystem::path file) override { revealed.push_back(std::move(file)); }
  // Needs at least one renderRoot() before it, since back() on an empty vector is undefined. The
  // reference is good until the next render, which may reallocate the vector.
  const platform::RootScreenState& last() const { return renders.back(); }
  int rootShown = 0;
  std::vector<int> quitCodes;
  std::vector<platform::RootScreenState> renders;
  platform::RootScreenActions actions;
  std::vector<std::string> toasts;
  std::vector<std::filesystem::path> revealed;
};

// Keeps the settings it was created with; a test can cast the platform pointer back to this type
// to read them.
class FakeEnvironment : public platform::Environment {
 public:
  explicit FakeEnvironment(platform::EnvironmentSettings s) : settings(std::move(s)) {}
  platform::EnvironmentSettings settings;
};

class FakeWebEngine : public platform::WebEngine {
 public:
  boost::asio::awaitable<std::shared_ptr<platform::Environment>> createEnvironment(
      platform::EnvironmentSettings settings) override;
  boost::asio::awaitable<void> disposeEnvironment(std::shared_ptr<platform::Environment> environment) override;
  // The environment is ignored, so certificates for all environments land in one list.
  void trustLocalhostCertificate(std::shared_ptr<platform::Environment>, std::string pem) override {
    trusted.push_back(std::move(pem));
  }
  std::vector<std::string> trusted;
  int created = 0;
  int disposed = 0;
  bool fail = false;
};

// Stands in for one web view's controls. No page is loaded and no script runs: the calls are only
// logged, and the test invokes the stored handlers itself.
class FakeWebViewController : public platform::WebViewController {
 public:
  void loadUrl(const std::string& url) override { loads.push_back(url); }
  void reload() override { ++reloads; }
  // Completes at once unless `holdEvaluations`; held completions wait in `pendingEvaluations`.
  void evaluate(const std::string& script, std::function<void()> done) override;
  bool holdEvaluations = false;
  std::vector<std::function<void()>> pendingEvaluations;
  void addScriptHandler(const std::string& name, platform::ScriptHandler handler) override;
  void close() override { ++closes; }
  std::vector<std::string> loads;
  int closes = 0;
  std::vector<std::string> scripts;
  int reloads = 0;
  // A vector, so a name registered twice appears twice, in order of registration.
  std::vector<std::pair<std::string, platform::ScriptHandler>> handlers;
};

class FakeWebViews : public platform::WebViews {
 public:
  void createWebView(std::shared_ptr<platform::Environment> environment, platform::WebViewSettings settings,
                     std::string initialUrl, platform::WebViewCallbacks callbacks) override;
  struct Created {
    std::shared_ptr<platform::Environment> environment;
    platform::WebViewSettings settings;
    std::string initialUrl;
    platform::WebViewCallbacks callbacks;
    std::shared_ptr<FakeWebViewController> controller;
  };
  std::vector<Created> views;
};

class FakeHostChannels : public platform::HostChannels {
 public:
  boost::asio::awaitable<platform::ChannelResult> invoke(const std::string& channel, const std::string& method,
                                                         nlohmann::json arguments) override;
  struct Call {
    std::string channel, method;
    nlohmann::json arguments;
  };
  std::vector<Call> calls;
  // Returned by each successful invoke() until the test sets another.
  platform::ChannelResult next;
  std::string error;  // thrown when set
};

// Records every address; answers `result`, or throws `error` when it is set.
class FakeUrlLauncher : public platform::UrlLauncher {
 public:
  boost::asio::awaitable<bool> launch(std::string url, platform::LaunchMode mode) override;
  bool servesFiles(std::string_view scheme) const override { return fileSchemes.contains(scheme); }
  std::vector<std::pair<std::string, platform::LaunchMode>> launched;
  // std::less<> lets contains() look up a string_view without building a string.
  std::set<std::string, std::less<>> fileSchemes{"file"};
  bool result = true;
  std::string error;
};

// Records what it was asked; answers `answer` (nothing: the user cancelled).
class FakeSaveDialog : public platform::SaveDialog {
 public:
  boost::asio::awaitable<std::optional<std::filesystem::path>> chooseSavePath(
      std::string fileName, std::vector<platform::FileFilter> filters) override;
  std::vector<std::string> proposed;
  std::vector<platform::FileFilter> filters;
  std::optional<std::filesystem::path> answer;
};

// Real child processes; ending this process is only recorded.
class FakeProcesses : public platform::PosixProcesses {
 public:
  // Returns to the caller, unlike a real exit, so code after the call still runs in a test.
  void exitProcess(int code) override { exitCodes.push_back(code); }
  std::vector<int> exitCodes;
};

// Installs a full set of fakes into platform::ports() and removes them again.
class FakePorts {
 public:
  FakePorts();
  ~FakePorts();
  FakePaths paths;
  FakeSystem system;
  FakeUi ui;
  FakeWebEngine webEngine;
  FakeWebViews webViews;
  FakeHostChannels hostChannels;
  FakeUrlLauncher urlLauncher;
  FakeSaveDialog saveDialog;
  FakeProcesses processes;
  FakeNotifications notifications;
  FakePushService pushService;
};

}  // namespace kv::test
