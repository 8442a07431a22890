#include <malloc.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "core/BuildConfig.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/http/TrustStore.h"
#include "logging/ConsoleCapture.h"
#include "logging/ErrorHook.h"
#include "logging/LogSink.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "logging/file/LogFileSink.h"
#include "notifications/MqttPushService.h"
#include "notifications/NotificationActions.h"
#include "platform/ApplicationId.h"
#include "platform/LinuxSystem.h"
#include "platform/Ports.h"
#include "platform/PosixProcesses.h"
#include "platform/RenderingFallback.h"
#include "platform/WindowStateFile.h"
#include "platform/XdgPaths.h"
#include "platform/gtk/AccessibilityBus.h"
#include "platform/gtk/ExtraCaModule.h"
#include "platform/gtk/GioUrlLauncher.h"
#include "platform/gtk/GtkHostChannels.h"
#include "platform/gtk/GtkNotifications.h"
#include "platform/gtk/GtkPaymentPages.h"
#include "platform/gtk/GtkSaveDialog.h"
#include "platform/gtk/GtkUi.h"
#include "platform/gtk/GtkWebEngine.h"
#include "platform/gtk/GtkWebViews.h"
#include "shell/StartupSequence.h"

namespace {
constexpr kv::Logger kLog{kv::tags::AppShell};
}  // namespace

int main(int argc, char** argv) {
  using namespace kv;
  // Before any thread starts: the shell's threads (core loop, workers, the toolkit's and the
  // engine's) share a few malloc arenas instead of holding one each.
  mallopt(M_ARENA_MAX, 2);
  ShellOptions options;
  try {
    options = parseShellOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Error& e) {
    std::fprintf(stderr, "kvshell: %s\n%s", e.what(), kShellUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kShellUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kvshell %s (build %s)\n", build::kVersion, build::kBuildNumber);
    return 0;
  }
  try {
    Settings::setCurrent(Settings::load(options.settingsFile));
  } catch (const SettingsError& e) {
    std::fprintf(stderr, "kvshell: %s\n", e.what());
    return 2;
  }
  // Until the root screen listens for reload requests, one must not end the process.
  if (Settings::current().devReload) std::signal(SIGUSR2, SIG_IGN);

  // The application has one locale; keep toolkit texts in it whatever the session says.
  setenv("LANGUAGE", "en_US", 1);
  // Started by the bus, the process must own the name the bus was asked for.
  const auto applicationId = options.service ? std::string(build::kApplicationId)
                                             : platform::applicationIdFor(build::kApplicationId, Settings::current());
  // Before the toolkit starts: it reads the renderer's variables once.
  platform::RenderingFallback rendering(platform::renderingRecordFile(applicationId),
                                        Settings::current().safeRendering);
  const bool extraCasInWebViews = gtk::trustExtraCasInWebProcesses(Settings::current().extraCaFile);
  const auto displayStart = std::chrono::steady_clock::now();
  const auto accessibility = gtk::settleAccessibilityBus(std::chrono::seconds(5));
  if (!gtk::GtkUi::openDisplay()) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "kvshell: no display could be opened (DISPLAY=\"%s\", WAYLAND_DISPLAY=\"%s\")\n",
                 x11 ? x11 : "", wayland ? wayland : "");
    rendering.endedCleanly();
    return 1;
  }

  // Read while the window starts, not when the configuration is first fetched.
  TrustStore::preload();

  // The error guard and the console hook are in place before anything else runs; lines wait in
  // the file sink until the start-up sequence initialises it.
  setLogSink(&LogFileSink::instance());
  installLogHooks();
  std::optional<MirroringLogSink> mirror;
  if (options.logToStderr) {
    // To the real console: through the hook it would be captured again.
    mirror.emplace(logSink(), realStderr());
    setLogSink(&*mirror);
  }
  kLog.debug("Display opened in " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - displayStart)
                     .count()) +
             " ms");
  for (const auto& [warning, line] : rendering.log()) warning ? kLog.warn(line) : kLog.info(line);
  if (accessibility == gtk::AccessibilityBus::unanswered) {
    kLog.warn("The accessibility bus did not answer within 5 s; accessibility is off for this run");
  }
  if (!extraCasInWebViews) {
    kLog.warn("The TLS module for the extra CA file is not installed; web views trust the system's CAs only");
  }

  platform::XdgPaths paths(Settings::current());
  platform::LinuxSystem system;
  gtk::GtkUi ui(applicationId, Settings::current().assetsDir / "splash_logo.png");
  gtk::GtkNotifications desktopNotifications;
  ui.setDesktop({options.service, build::kApplicationId, platform::windowStateFile(applicationId),
                 [&desktopNotifications](GApplication* app) { desktopNotifications.attach(app); },
                 [&rendering] {
                   // A small file, written off the UI thread.
                   boost::asio::post(Runtime::instance().workers(), [&rendering] { rendering.firstPageShown(); });
                 }});
  gtk::GtkWebEngine webEngine;
  gtk::GtkWebViews webViews(ui);
  gtk::GtkHostChannels hostChannels(ui);
  gtk::GioUrlLauncher urlLauncher;
  gtk::GtkPaymentPages paymentPages(ui);
  gtk::GtkSaveDialog saveDialog;
  platform::PosixProcesses processes;
  notifications::MqttPushService pushService;
  pushService.listenForEarlierTaps(desktopNotifications);
  auto& ports = platform::ports();
  ports.paths = &paths;
  ports.system = &system;
  ports.ui = &ui;
  ports.webEngine = &webEngine;
  ports.webViews = &webViews;
  ports.hostChannels = &hostChannels;
  ports.urlLauncher = &urlLauncher;
  ports.paymentPages = &paymentPages;
  ports.saveDialog = &saveDialog;
  ports.processes = &processes;
  ports.notifications = &desktopNotifications;
  ports.pushService = &pushService;
  notifications::registerNotificationActions(bridge::ActionTable::instance());

  auto& runtime = Runtime::instance();
  const int status = ui.run(argv[0], [&runtime] {
    runtime.startCoreThread();
    runtime.postToCore([] { startStartupSequence(defaultStartupSteps()); });
  });
  runtime.shutdown();
  rendering.endedCleanly();
  // What was printed or logged since the last timed write goes to disk before the process ends.
  uninstallConsoleCapture();
  LogFileSink::instance().flushAtExit();
  setLogSink(nullptr);
  return status;
}
