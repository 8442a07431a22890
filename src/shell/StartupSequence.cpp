#include "shell/StartupSequence.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "config/AppVariant.h"
#include "config/GlobalStateService.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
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

void startStartupSequence(StartupSteps steps) {
  spawnGuarded(Runtime::instance().core(), runStartupSequence(std::move(steps)));
}

}  // namespace kv
