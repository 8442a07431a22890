// Cost of one bridge message on the core loop, with real storage in a temporary folder and no
// display: READ of a 1 KiB record and an unknown action. Each figure is printed next to its
// reference from the same run: the storage read the READ handler wraps, and the JSON decoding of
// the message text (the share of a message spent parsing JSON).
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bridge/BridgeContext.h"
#include "bridge/Dispatcher.h"
#include "core/Runtime.h"
#include "logging/LogSink.h"
#include "platform/Ports.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"

namespace fs = std::filesystem;
using kv::bridge::Json;

namespace {

// Owns one fresh folder for the life of the object and deletes it with everything in it on
// destruction. Neither subfolder is created here, only named.
class TempPaths : public kv::platform::Paths {
 public:
  TempPaths() {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array, not a pointer to a literal.
    char pattern[] = "/tmp/kv-dispatcher-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  ~TempPaths() override { fs::remove_all(root_); }
  fs::path applicationSupportDir() override { return root_ / "support"; }
  std::optional<fs::path> temporaryDir() override { return root_ / "tmp"; }

 private:
  fs::path root_;
};

// Saves only the cost of writing a log line. Whatever a caller spends on building the string is
// still in the figures.
class DiscardingSink : public kv::LogSink {
 public:
  void append(std::string) override {}
};

// Drives the core loop on the calling thread until this one coroutine ends, so no thread switch
// enters the figures. The handler refers to locals of this frame, and no other thread may be
// running the loop meanwhile.
template <class T>
T runOnLoop(boost::asio::awaitable<T> work) {
  auto& loop = kv::Runtime::instance().loop();
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) result.emplace(std::move(v));
  });
  // A loop that ran out of work in an earlier call stays stopped, and run_one would then return 0
  // at once.
  loop.restart();
  // Stepping one handler at a time lets the wait end with the result; run() would go on until the
  // loop had no work left.
  while (!result && !error && loop.run_one() > 0) {
  }
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// A void coroutine has no value to hand to the handler above, so this wraps it in one that returns
// 0. The awaitable goes in as a parameter, which the coroutine frame owns.
void runOnLoop(boost::asio::awaitable<void> work) {
  runOnLoop([](boost::asio::awaitable<void> w) -> boost::asio::awaitable<int> {
    co_await std::move(w);
    co_return 0;
  }(std::move(work)));
}

const std::string kOrigin = "https://localhost:4431";
// Project "p1" and key "settings/theme" together must name the record that World saves as
// "p1/settings/theme".
const std::string kReadText = R"({"action":"READ","namespace":"projects","projectId":"p1","key":"settings/theme"})";
const std::string kUnknownText = R"({"action":"FOO","namespace":"projects","projectId":"p1","key":"k","payload":{}})";

// The order matters: the sink and the paths are registered before the services start, and the
// record is saved last. The global ports keep a plain pointer to a member, so the object must
// outlive their use.
struct World {
  World() {
    kv::setLogSink(&sink);
    kv::platform::ports().paths = &paths;
    runOnLoop(kv::CryptoService::instance().init());
    runOnLoop(kv::LocalStorageService::instance().init());
    Json data = Json::object();
    // In compact JSON the key, quotes and braces add 11 characters to these 1012, giving 1023
    // bytes.
    data["text"] = std::string(1024 - 12, 'x');  // about 1 KiB of record data
    runOnLoop(kv::LocalStorageService::instance().save(kv::StorageNamespace::projects, "p1/settings/theme", data));
    context.trustedOrigins = [] { return std::vector<std::string>{kOrigin}; };
    caller.origin = kOrigin;
  }
  TempPaths paths;
  DiscardingSink sink;
  kv::bridge::BridgeContext context;
  kv::platform::CallerFrame caller;
};

// Built on first use and shared by the benchmarks. It is destroyed after main returns.
World& world() {
  static World w;
  return w;
}

Json dispatchText(const std::string& text) {
  auto& w = world();
  return runOnLoop(kv::bridge::dispatch(w.context, w.caller, Json::array({text})));
}

void BM_DispatchRead1KiB(benchmark::State& state) {
  // This untimed call also builds the world, keeping the set-up out of the loop. If the record is
  // missing, the loop runs no iterations.
  if (dispatchText(kReadText).is_null()) state.SkipWithError("record missing");
  for (auto _ : state) benchmark::DoNotOptimize(dispatchText(kReadText));
  // The rate is based on CPU time, while the summary in main uses real time, so the two can
  // differ.
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StorageReadJson1KiB(benchmark::State& state) {
  // Needed when a filter selects this benchmark alone, as nothing else would have set up the
  // storage.
  world();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        runOnLoop(kv::LocalStorageService::instance().readJson(kv::StorageNamespace::projects, "p1/settings/theme")));
  }
}

void BM_DispatchUnknownAction(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dispatchText(kUnknownText));
  state.counters["msg/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ParseReadMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(kReadText));
}

// The stored record's JSON text, which the READ decodes after decrypting it.
void BM_ParseRecord1KiB(benchmark::State& state) {
  const std::string text = dispatchText(kReadText).dump();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
}

void BM_ParseUnknownMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(kUnknownText));
}

BENCHMARK(BM_DispatchRead1KiB);
BENCHMARK(BM_StorageReadJson1KiB);
BENCHMARK(BM_DispatchUnknownAction);
BENCHMARK(BM_ParseReadMessage);
BENCHMARK(BM_ParseRecord1KiB);
BENCHMARK(BM_ParseUnknownMessage);

// Keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // The name is the key, so a repeated run overwrites the earlier one. The value is in nanoseconds
  // because no registration sets another unit, and main's 1e9 divisions rely on that.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) nanos[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.nanos;
  auto get = [&](const char* name) { return t.count(name) ? t[name] : 0.0; };
  const double read = get("BM_DispatchRead1KiB"), storageRead = get("BM_StorageReadJson1KiB");
  const double unknown = get("BM_DispatchUnknownAction");
  // These three are divisors, so a filtered run that lacks one prints no summary. With 20,000 ns
  // per READ and 16,000 ns per storage read, it shows 50,000 messages/s and 1.25x.
  if (read > 0 && storageRead > 0 && unknown > 0) {
    const double parseMessage = get("BM_ParseReadMessage"), parseRecord = get("BM_ParseRecord1KiB");
    std::printf(
        "\nREAD 1 KiB: %.0f messages/s; %.2fx the storage read it wraps (%.0f reads/s); JSON parsing %.1f%% "
        "(message %.1f%%, record %.1f%%)\n",
        1e9 / read, read / storageRead, 1e9 / storageRead, 100.0 * (parseMessage + parseRecord) / read,
        100.0 * parseMessage / read, 100.0 * parseRecord / read);
    std::printf("Unknown action: %.0f messages/s; JSON parsing of the message %.1f%%\n", 1e9 / unknown,
                100.0 * get("BM_ParseUnknownMessage") / unknown);
  }
  benchmark::Shutdown();
  // Clears the pointer before the static World, which owns the paths, is destroyed.
  kv::platform::ports().paths = nullptr;
  return 0;
}
