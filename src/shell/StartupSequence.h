#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

namespace kv {

namespace asio = boost::asio;

// One slot per step of the start-up sequence. Each service fills its own slot; a slot whose
// service is not part of this build is a named no-op (see StartupSequence.cpp).
struct StartupSteps {
  using Sync = std::function<void()>;
  using Async = std::function<asio::awaitable<void>()>;

  Sync installHooks;      // console and error hooks
  Sync initUiBinding;     // front-end binding
  Async initCrypto;       // CryptoService::init
  Async initLogSink;      // log file sink init
  Async showRoot;         // application root with the root screen
  Async initStorage;      // LocalStorageService::init
  Async startFileServer;  // file server start (its failure is passed on)
  Async loadAppVariant;   // AppVariant::load (never throws)
  Async initGlobalState;  // GlobalStateService::init (never throws)
};

// The steps of this build: real services where they exist, named no-ops elsewhere.
StartupSteps defaultStartupSteps();

// Runs the sequence on the calling coroutine's executor. Sets servicesReady() after storage.
// An exception ends the sequence at its step and propagates to the caller.
asio::awaitable<void> runStartupSequence(StartupSteps steps);

// Spawns the sequence on the core loop inside the error guard: whatever escapes reaches the
// "Uncaught" hook. A failure before storage is ready also goes to standard error and ends the
// process with status 1.
void startStartupSequence(StartupSteps steps);

}  // namespace kv
