#include "shell/StartupSequence.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "config/AppVariant.h"
#include "config/GlobalStateService.h"
#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "logging/ConsoleCapture.h"
#include "logging/ErrorHook.h"
#include "logging/file/LogFileSink.h"
#include "platform/Ports.h"
#include "sdk/FileServer.h"
#include "shell/RootScreen.h"
#include "shell/ServicesReady.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"

namespace kv {

StartupSteps defaultStartupSteps() {
  StartupSteps s;
  s.installHooks = [] { installLogHooks(); };
  s.initUiBinding = [] {};
  s.initCrypto = [] { return CryptoService::instance().init(); };
  s.initLogSink = [] { return LogFileSink::instance().init(); };
  s.showRoot = []() -> asio::awaitable<void> {
    if (auto* ui = platform::ports().ui) {
      co_await ui->showRoot();
      // The root screen comes with the first frame and starts its boot.
      mountRootScreen();
    }
  };
  s.initStorage = [] { return LocalStorageService::instance().init(); };
  s.startFileServer = []() -> asio::awaitable<void> { co_await sdk::FileServer::instance().start(); };
  s.loadAppVariant = [] { return AppVariant::instance().load(); };
  s.initGlobalState = [] { return GlobalStateService::instance().init(); };
  return s;
}

asio::awaitable<void> runStartupSequence(StartupSteps steps) {
  steps.installHooks();
  steps.initUiBinding();
  co_await steps.initCrypto();
  co_await steps.initLogSink();
  co_await steps.showRoot();
  co_await steps.initStorage();
  servicesReady().set(true);

  // The three start in this order, each running to its first suspension before the next; the
  // joint wait ends when all three have ended, and then passes on the first failure.
  auto ex = co_await asio::this_coro::executor;
  auto [order, e1, e2, e3] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, steps.startFileServer(), asio::deferred),
                                                       asio::co_spawn(ex, steps.loadAppVariant(), asio::deferred),
                                                       asio::co_spawn(ex, steps.initGlobalState(), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& e : {e1, e2, e3}) {
    if (e) std::rethrow_exception(e);
  }
}

namespace {

// Without its services the shell can do nothing, and a failure before the window shows would
// leave a process nobody sees: say why on the console and end with a failure status.
void endAfterEarlyFailure(const std::exception_ptr& error) {
  const std::string text = "kvshell could not start: " + errorText(error) + "\n";
  const int fd = realStderr();
  for (std::size_t done = 0; done < text.size();) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (auto* ui = platform::ports().ui) ui->quit(1);
}

}  // namespace

void startStartupSequence(StartupSteps steps) {
  asio::co_spawn(Runtime::instance().core(), runStartupSequence(std::move(steps)), [](std::exception_ptr e) {
    if (!e) return;
    reportUncaught("Uncaught", e);
    if (!servicesReady().get()) endAfterEarlyFailure(e);
  });
}

}  // namespace kv
