/*
 * Runs the configuration service once and prints every step of that run. The arguments are parsed
 * first, then the cipher, local storage and app variant are initialised in that order, and only
 * then is the service started. An observer on the service prints each attempt as it is reported,
 * and the final state, ETag and document are read from the service afterwards. Log lines go to an
 * in-memory sink during the run and are printed only with --log. The exit code depends on the
 * final state alone.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include "config/AppVariant.h"
#include "config/GlobalStateService.h"
#include "core/Settings.h"
#include "logging/LogSink.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "tool/CommandRegistry.h"
#include "tool/RunOnLoop.h"

namespace kv::tool {
namespace {

// Drops the fraction of a millisecond: 1.9 ms prints as 1.
long long millis(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The status is optional: with one, the second line reads like "-> status 304, OUTCOME (12 ms)";
// without one, the outcome follows the arrow directly. The flush makes each attempt appear at once
// even when output goes to a pipe.
void printAttempt(int number, const ConfigAttempt& a) {
  std::string answer = a.status ? "status " + std::to_string(*a.status) + ", " : std::string();
  std::printf("attempt %d: GET %s\n  -> %s%s (%lld ms)\n", number, a.url.c_str(), answer.c_str(), a.outcome.c_str(),
              millis(a.took));
  std::fflush(stdout);
}

int configCheck(const Args& args) {
  bool showLog = false;
  // Starts at 1 because args[0] is the word "check", already tested by configCommand.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--log") {
      showLog = true;
    } else if (args[i] == "--settings" && i + 1 < args.size()) {
      // Takes effect during parsing, so the replacement is in place before any of the services
      // below is initialised.
      Settings::setCurrent(Settings::load(std::filesystem::path(args[++i])));
    } else {
      throw UsageError("unknown or incomplete argument " + args[i]);
    }
  }

  MemoryLogSink log;
  // Capture runs from here until setLogSink(nullptr) after the service run, so --log also shows
  // lines logged by the three preparatory steps.
  setLogSink(&log);
  // The cipher comes first because storage records are encrypted with it.
  runOnLoop(CryptoService::instance().init());
  runOnLoop(LocalStorageService::instance().init());
  runOnLoop(AppVariant::instance().load());

  auto& service = GlobalStateService::instance();
  const auto& endpoints = service.endpoints();
  std::printf("data folder: %s\n", LocalStorageService::instance().rootPath().c_str());
  std::printf("%zu endpoint(s), %lld ms to connect and %lld ms to receive each:\n", endpoints.size(),
              millis(HttpClientOptions{}.connectTimeout), millis(HttpClientOptions{}.receiveTimeout));
  for (const auto& e : endpoints) std::printf("  %s\n", e.c_str());
  std::fflush(stdout);

  int number = 0;
  // Must be set before init(), or the attempts made there would go unseen. The counter is raised
  // before use, so numbering starts at 1.
  service.setAttemptObserver([&](const ConfigAttempt& a) { printAttempt(++number, a); });
  runOnLoop(service.init());
  setLogSink(nullptr);

  const auto state = service.state().get();
  std::printf("state: %s\n", std::string(globalAppStateName(state)).c_str());
  if (service.error()) std::printf("error: %s\n", service.error()->c_str());
  std::printf("etag: %s\n", service.etag().value_or("(none)").c_str());
  if (const auto& config = service.config().get()) {
    std::printf("document id: %s\n", config->id.value_or("(none)").c_str());
    std::printf("sdks (%zu):", config->sdks.size());
    for (const auto& sdk : config->sdks) std::printf(" %s", sdk.id.c_str());
    std::printf("\n");
  } else {
    std::printf("document: (none)\n");
  }
  if (showLog) {
    std::printf("log:\n");
    for (const auto& line : log.lines()) std::printf("  %s\n", line.c_str());
  }
  // Only the state running gives 0, so a cached document alone does not decide the exit code here.
  return state == GlobalAppState::running ? 0 : 1;
}

int configCommand(const Args& args) {
  if (args.empty() || args[0] != "check") throw UsageError("expected check");
  return configCheck(args);
}

const CommandRegistration registration{
    "config",
    {"check the configuration endpoints the way the app does at start",
     "kvctl [GLOBAL] config check [--settings FILE] [--log]\n"
     "\n"
     "Runs the configuration service once, with this installation's storage: publishes the cached\n"
     "document, then asks the configured endpoints in order (sending the cached ETag) and stores a\n"
     "newer document as the app would. Prints each attempt (address with parameters, answer or\n"
     "failure kind, time taken), the final state, the document id and the SDK ids. Exit code 0 when\n"
     "a document is held, 1 otherwise. --settings FILE replaces the settings like the global option;\n"
     "--log also prints the service's log lines.\n",
     configCommand}};

}  // namespace
}  // namespace kv::tool
