// Local data and logging costs, each next to its reference from the same run:
// - encryptString/decryptString of 512 KiB against raw OpenSSL EVP AES-256-CBC plus Base64;
// - save then readJson of a 1 KiB record against writing and renaming the same bytes unencrypted;
// - a logger call while the file sink buffers (target: median under 1 µs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <filesystem>

#include "core/Runtime.h"
#include "core/Settings.h"
#include "core/Uncaught.h"
#include "logging/Logger.h"
#include "logging/file/LogFileSink.h"
#include "platform/Ports.h"
#include "platform/XdgPaths.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// Drives the runtime's loop on the calling thread until the coroutine ends, then returns its value
// or rethrows its exception. This works only while no core thread is running the same loop, since
// the locals captured by reference are written from whichever thread runs the handler.
template <class T>
T run(asio::awaitable<T> work) {
  auto& loop = kv::Runtime::instance().loop();
  std::optional<T> result;
  std::exception_ptr error;
  asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e, T v) {
    // On failure the value argument carries nothing useful, so only the exception is kept; either
    // one being set ends the wait below.
    error = e;
    if (!e) result.emplace(std::move(v));
  });
  // Clears the stopped state an earlier run may have left when the loop ran out of work. Without
  // it run_one would return at once, and the while loop would spin without reaching the coroutine.
  loop.restart();
  while (!result && !error) loop.run_one();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// The same for a coroutine without a value, where a flag has to mark completion because an empty
// error alone can't tell success from still running.
void run(asio::awaitable<void> work) {
  auto& loop = kv::Runtime::instance().loop();
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(loop, std::move(work), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  loop.restart();
  while (!done) loop.run_one();
  if (error) std::rethrow_exception(error);
}

const std::string& plain512() {
  static const std::string text = [] {
    std::string s(512 * 1024, '\0');
    // The i / 13 term shifts the letters every 13 bytes, so the text doesn't simply repeat every
    // 26. For i = 13 this gives (91 + 1) % 26 = 14, an 'o', where i * 7 alone would give 13, an
    // 'n'.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
  }();
  return text;
}

// The static's initialiser runs init on the first call only; if init throws, the static stays
// uninitialised and the next call tries again.
kv::CryptoService& crypto() {
  static bool ready = [] {
    run(kv::CryptoService::instance().init());
    return true;
  }();
  (void)ready;
  return kv::CryptoService::instance();
}

// Reference: one EVP context, one pass, then EVP_EncodeBlock.
std::string rawEncrypt(const std::string& in, const kv::CipherKeyMaterial& m) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, m.key.data(), m.iv.data());
  // CBC padding adds 1 to 16 bytes. The 524,288 bytes of plain512 are a whole number of blocks, so
  // they gain a full block and become 524,304.
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  // Four characters for every three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
  // writes: 524,304 bytes give 699,072 characters. The returned length leaves the NUL out, so the
  // resize below drops it.
  std::string b64(4 * ((out.size() + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
  b64.resize(static_cast<std::size_t>(len));
  return b64;
}

std::string rawDecrypt(const std::string& b64, const kv::CipherKeyMaterial& m) {
  std::string bytes(b64.size() / 4 * 3, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each '=' takes one off the length:
  // "YQ==" decodes to 3 bytes, of which 1 is real. Left in, they would make the ciphertext length
  // no multiple of the cipher block.
  if (b64.size() >= 1 && b64.back() == '=') --len;
  if (b64.size() >= 2 && b64[b64.size() - 2] == '=') --len;
  bytes.resize(static_cast<std::size_t>(len));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, m.key.data(), m.iv.data());
  std::string out(bytes.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Update holds back the last block until the padding can be checked here. For plain512 that
  // block is all padding, so n1 is already 524,288 and n2 is 0.
  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

// Callers fetch this before their timed loop, so deriving the key and IV isn't part of the
// reference figures.
kv::CipherKeyMaterial material() {
  return kv::CipherKeyMaterial::fromSeed(kv::Settings::current().cipherSeed);
}

void BM_Reference_RawEvpEncryptBase64_512KiB(benchmark::State& state) {
  const auto m = material();
  for (auto _ : state) benchmark::DoNotOptimize(rawEncrypt(plain512(), m));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain512().size()));
}

void BM_EncryptString_512KiB(benchmark::State& state) {
  auto& c = crypto();
  // Each iteration also pays for spawning the coroutine and driving the loop to its end, which the
  // raw reference doesn't have.
  for (auto _ : state) benchmark::DoNotOptimize(run(c.encryptString(plain512())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain512().size()));
}

void BM_Reference_RawEvpDecryptBase64_512KiB(benchmark::State& state) {
  const auto m = material();
  const auto cipher = rawEncrypt(plain512(), m);
  for (auto _ : state) benchmark::DoNotOptimize(rawDecrypt(cipher, m));
  // Counts plaintext bytes, not the longer Base64 input, so the decrypt throughput compares
  // directly with the encrypt one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain512().size()));
}

void BM_DecryptString_512KiB(benchmark::State& state) {
  auto& c = crypto();
  // Made once, outside the timed loop, with the service's own cipher, so that only decryption is
  // measured.
  const auto cipher = c.cipher().encrypt(plain512());
  for (auto _ : state) benchmark::DoNotOptimize(run(c.decryptString(cipher)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain512().size()));
}

struct Folder {
  Folder() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/var/tmp/kvbench-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

Folder& dataFolder() {
  // Destroyed after main returns, so the folder still exists during main's closing flush.
  static Folder f;
  return f;
}

// Sets up storage once, in a fixed order: the settings get the temporary folder before the paths
// are built from them, and the paths port and the crypto service are ready before storage init
// runs.
kv::LocalStorageService& storage() {
  static bool ready = [] {
    auto s = kv::Settings::current();
    s.dataDir = dataFolder().path;
    kv::Settings::setCurrent(s);
    // Static because the port keeps only a pointer to it, which must stay valid after this
    // initialiser returns.
    static kv::platform::XdgPaths paths(kv::Settings::current());
    kv::platform::ports().paths = &paths;
    crypto();
    run(kv::LocalStorageService::instance().init());
    return true;
  }();
  (void)ready;
  return kv::LocalStorageService::instance();
}

const nlohmann::ordered_json& record1k() {
  // Dumps to 1,011 bytes: 1,000 letters plus 11 characters of JSON around them.
  static const nlohmann::ordered_json r = {{"text", std::string(1000, 'r')}};
  return r;
}

void BM_SaveThenReadJson_1KiB(benchmark::State& state) {
  auto& s = storage();
  for (auto _ : state) {
    run(s.save(kv::StorageNamespace::projects, "bench/record", record1k()));
    benchmark::DoNotOptimize(run(s.readJson(kv::StorageNamespace::projects, "bench/record")));
  }
  // One operation is a save together with its read, reported per second of measured time.
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Reference: the same bytes, unencrypted, written to a temporary file, renamed, then read back;
// with `durable`, flushed to the device first as a record is (without: what durability costs).
void referenceWriteRenameRead(benchmark::State& state, bool durable) {
  storage();
  const fs::path dir = dataFolder().path / "plain";
  fs::create_directories(dir);
  const std::string bytes = record1k().dump();
  for (auto _ : state) {
    const fs::path tmp = dir / ".r.tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    // Flushed before the rename, so that the final name can't come to point at data a crash would
    // lose.
    if (durable) ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), (dir / "r").c_str());
    if (durable) {
      // The rename is a change to the directory, so the directory needs its own flush to make the
      // new name durable.
      int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      ::fsync(dfd);
      ::close(dfd);
    }
    // Large enough to take the whole 1,011-byte record in one read.
    char buf[2048];
    fd = ::open((dir / "r").c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
    ::close(fd);
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A logger call while the sink buffers: the core loop runs on its own thread and writes batches
// on the worker, as in the application.
void BM_LoggerCall_SinkBuffering(benchmark::State& state) {
  // Must come before the core thread starts, since its set-up drives the loop on this thread
  // through run.
  storage();
  // The library calls this function several times, for calibration and for each repetition; the
  // static starts the sink and the core thread once.
  static bool started = [] {
    kv::setLogSink(&kv::LogFileSink::instance());
    kv::Runtime::instance().startCoreThread();
    // The loop now belongs to the core thread, so the sink's init is posted there instead of being
    // driven by run.
    kv::Runtime::instance().postToCore(
        [] { kv::spawnGuarded(kv::Runtime::instance().core(), kv::LogFileSink::instance().init()); });
    return true;
  }();
  (void)started;
  constexpr kv::Logger log{"FileServer"};
  for (auto _ : state) log.info("GET /static-sdk-assets/main/index.html 200 (12,345 bytes)");
}

}  // namespace

BENCHMARK(BM_Reference_RawEvpEncryptBase64_512KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncryptString_512KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_RawEvpDecryptBase64_512KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecryptString_512KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveThenReadJson_1KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceWriteRenameRead, WriteFsyncRenameRead_1KiB, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(referenceWriteRenameRead, WriteRenameRead_NoFsync_1KiB, false)->Unit(benchmark::kMicrosecond);
// Registered last because it starts the core thread, while the benchmarks above drive the loop
// themselves. Of its nine repetitions only the aggregates are printed, among them the median that
// the target refers to.
BENCHMARK(BM_LoggerCall_SinkBuffering)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The core thread stops before the final flush, and the sink is detached only after that flush.
  kv::Runtime::instance().stopCoreThread();
  kv::LogFileSink::instance().flushAtExit();
  kv::setLogSink(nullptr);
  return 0;
}
