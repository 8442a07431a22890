/*
 * Runs the file server of a data folder in the foreground. The command applies its own option to
 * the settings, mirrors the log to standard error, then drives the event loop by hand until the
 * startup coroutine has succeeded, failed or been interrupted. Only after a successful start does
 * it print the connection details and run the loop until a signal stops it. Startup and serving
 * share that one loop.
 */
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/Uncaught.h"
#include "logging/LogSink.h"
#include "sdk/AccessSecret.h"
#include "sdk/FileServer.h"
#include "sdk/TlsIdentity.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "tool/CommandRegistry.h"

namespace kv::tool {
namespace {

asio::awaitable<void> startServing() {
  co_await CryptoService::instance().init();
  co_await LocalStorageService::instance().init();
  co_await sdk::FileServer::instance().start();
}

int serveCommand(const Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A trailing --data-dir without a value fails the bounds test and is reported as an unknown
    // argument.
    if (args[i] == "--data-dir" && i + 1 < args.size()) {
      auto s = Settings::current();
      s.dataDir = std::filesystem::absolute(args[++i]);
      Settings::setCurrent(std::move(s));
    } else {
      throw UsageError("unknown argument " + args[i]);
    }
  }
  // The server's log lines (failed requests, start) go to standard error as they happen.
  MirroringLogSink mirror(logSink(), STDERR_FILENO);
  // The mirror lives in this stack frame, so failure, interruption and normal end below each reset
  // the sink before it is destroyed.
  setLogSink(&mirror);

  auto& loop = Runtime::instance().loop();
  std::exception_ptr failure;
  bool started = false;
  asio::co_spawn(loop, startServing(), [&](std::exception_ptr e) {
    failure = e;
    started = !e;
    if (e) loop.stop();
  });
  asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { loop.stop(); });
  // run_one returns 0 once the loop is stopped, so a signal during startup ends this wait with
  // neither started nor failure set.
  while (!started && !failure && loop.run_one() > 0) {
  }
  if (failure) {
    setLogSink(nullptr);
    std::rethrow_exception(failure);
  }
  if (!started) {  // interrupted while starting
    setLogSink(nullptr);
    return 1;
  }
  const auto& server = sdk::FileServer::instance();
  const auto& settings = Settings::current();
  const auto certificate =
      settings.tlsCertificateFile.value_or(sdk::generatedCertificateFile(sdk::serverIdentityFolder()));
  // The header goes to standard output only, for the person who started the server.
  std::printf("base: %s\npin: sha256//%s\ncertificate: %s\nheader: Cookie: %s\nroot: %s\n", server.baseUrl()->c_str(),
              server.spkiPin()->c_str(), certificate.c_str(), sdk::access::cookiePair().c_str(),
              LocalStorageService::instance().rootPath().c_str());
  // Standard output is block-buffered on a pipe and the next call blocks, so a reader would
  // otherwise wait for these lines.
  std::fflush(stdout);
  runReportingUncaught(loop);
  setLogSink(nullptr);
  return 0;
}

const CommandRegistration registration{
    "serve",
    {"serve a data folder over HTTPS as kvshell does, until interrupted",
     "kvctl [GLOBAL] serve [--data-dir DIR]\n"
     "Starts local storage and the file server of the data folder and prints the base address,\n"
     "the certificate pin, the certificate file (for curl --cacert), the header every request but\n"
     "/health must carry (for curl -H) and the data folder.\n",
     serveCommand}};

}  // namespace
}  // namespace kv::tool
