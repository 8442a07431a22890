// Serves files with the shell's file server (in this process, on its core thread) and with nginx
// (one worker, the same certificate), drives both with `wrk -t1` over TLS with keep-alive, and
// prints each figure next to its reference as a ratio: per run (ours and the reference measured
// back to back), then the median of the runs with their spread. Also measures how much the
// resident memory of this process grows while a 1 GiB file is downloaded.
// Options: --seconds N (per wrk run), --connections N, --runs N, --only big|small|range|audio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Runtime.h"
#include "core/Settings.h"
#include "platform/Ports.h"
#include "platform/XdgPaths.h"
#include "sdk/AccessSecret.h"
#include "sdk/FileServer.h"
#include "sdk/StreamSessions.h"
#include "sdk/TlsIdentity.h"
#include "storage/CryptoService.h"
#include "storage/LocalStorageService.h"
#include "support/BenchTools.h"

namespace fs = std::filesystem;
using kv::bench::freePort;
using kv::bench::must;
using kv::bench::residentKiB;

namespace {

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
int gSeconds = 3;
int gConnections = 4;
int gRuns = 5;
std::string gOnly;

#ifndef KV_BUILD_TYPE
#define KV_BUILD_TYPE "unknown"
#endif

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

double unitFactor(const std::string& unit) {
  if (unit == "KB") return 1024.0;
  if (unit == "MB") return 1024.0 * 1024;
  if (unit == "GB") return 1024.0 * 1024 * 1024;
  return 1.0;
}

struct WrkFigures {
  double requestsPerSecond = 0;
  double bytesPerSecond = 0;
};

WrkFigures wrk(const std::string& url, const std::vector<std::string>& headers = {}) {
  std::ostringstream cmd;
  cmd << "wrk -t1 -c" << gConnections << " -d" << gSeconds << "s --latency";
  for (const auto& header : headers) cmd << " -H '" << header << "'";
  cmd << " '" << url << "' 2>&1";
  const auto out = run(cmd.str());
  WrkFigures f;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([\d.]+))"))) f.requestsPerSecond = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Transfer/sec:\s+([\d.]+)(\w*B))"))) {
    f.bytesPerSecond = std::stod(m[1]) * unitFactor(m[2]);
  }
  if (out.find("Non-2xx") != std::string::npos || f.requestsPerSecond == 0) {
    std::fprintf(stderr, "wrk reported a problem for %s:\n%s\n", url.c_str(), out.c_str());
  }
  return f;
}

void writePattern(const fs::path& p, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 11));
  std::ofstream(p, std::ios::binary) << s;
}

void rewriteWhole(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(to, std::ios::binary) << bytes;
  fs::remove(from);
}

template <class T>
T onCore(boost::asio::awaitable<T> work) {
  std::promise<T> done;
  boost::asio::co_spawn(kv::Runtime::instance().loop(), std::move(work), [&](std::exception_ptr e, T v) {
    if (e) {
      done.set_exception(e);
    } else {
      done.set_value(std::move(v));
    }
  });
  return done.get_future().get();
}

boost::asio::awaitable<int> startServer() {
  co_await kv::CryptoService::instance().init();
  co_await kv::LocalStorageService::instance().init();
  co_return co_await kv::sdk::FileServer::instance().start();
}

// One figure: ours against its reference, run by run.
struct Figure {
  const char* what;
  const char* unit;
  double target;
  std::vector<double> ours, reference;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void record(Figure& f, double ours, double reference) {
  f.ours.push_back(ours);
  f.reference.push_back(reference);
  std::printf("  %-44s %12.1f %12.1f %-6s ratio %.2f\n", f.what, ours, reference, f.unit,
              reference > 0 ? ours / reference : 0);
  std::fflush(stdout);
}

void summarise(const Figure& f) {
  if (f.ours.empty()) return;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < f.ours.size(); ++i) ratios.push_back(f.reference[i] > 0 ? f.ours[i] / f.reference[i] : 0);
  const double ratio = median(ratios);
  std::printf("%-44s %12.1f %12.1f %-6s ratio %.2f (runs %.2f-%.2f, target >= %.2f) %s\n", f.what, median(f.ours),
              median(f.reference), f.unit, ratio, *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), f.target, ratio >= f.target ? "ok" : "MISSED");
}

// The protocol and cipher a server negotiates with the default client, as curl reports them.
std::string negotiated(const std::string& url) {
  const auto out = run("curl -skv -o /dev/null '" + url + "' 2>&1");
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(SSL connection using ([^\r\n]+))"))) return m[1];
  return "unknown";
}

bool wanted(const char* name) {
  return gOnly.empty() || gOnly == name;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--seconds") gSeconds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--connections") gConnections = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--runs") gRuns = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--only") gOnly = argv[i + 1];
  }
  char tmpl[] = "/tmp/kv-file-server-bench-XXXXXX";
  const fs::path work = ::mkdtemp(tmpl);
  const fs::path data = work / "data";
  const fs::path files = data / "downloaded-files";
  fs::create_directories(files);

  auto settings = kv::Settings::current();
  settings.dataDir = data;
  kv::Settings::setCurrent(settings);
  kv::platform::XdgPaths paths(kv::Settings::current());
  kv::platform::ports().paths = &paths;

  writePattern(files / "10m.bin", 10 * 1024 * 1024);
  writePattern(files / "4k.bin", 4 * 1024);
  must("openssl enc -aes-128-ctr -nosalt -K " + std::string(kKey) + " -iv " + kIv + " -in " +
       (files / "10m.bin").string() + " -out " + (work / "10m.enc").string());
  // Written again in one go, like the plain file: the command writes in small pieces, and the page
  // cache then holds the file in small folios, which read back at less than half the speed.
  rewriteWhole(work / "10m.enc", files / "10m.enc");
  must("truncate -s 1G " + (files / "1g.bin").string());

  kv::Runtime::instance().startCoreThread();
  const int port = onCore(startServer());
  const std::string sid = onCore([]() -> boost::asio::awaitable<std::string> {
    co_return kv::sdk::StreamSessions::instance().openSession("bench", kKey, kIv);
  }());
  const std::string ours = "https://127.0.0.1:" + std::to_string(port);

  // nginx with the same identity, the same TLS version and cipher, one worker, no access log.
  const auto tls = kv::sdk::serverIdentityFolder();
  const int nginxPort = freePort();
  const fs::path conf = work / "nginx.conf";
  std::ofstream(conf) << "worker_processes 1;\nuser root;\ndaemon off;\nerror_log "
                      << (work / "nginx-error.log").string() << ";\npid " << (work / "nginx.pid").string()
                      << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n"
                      << "  keepalive_requests 100000000;\n  types { application/octet-stream bin; }\n"
                      // TLS 1.3 as ours negotiates (this nginx offers only up to 1.2 by default).
                      << "  ssl_protocols TLSv1.2 TLSv1.3;\n"
                      << "  server {\n    listen 127.0.0.1:" << nginxPort << " ssl;\n    ssl_certificate "
                      << kv::sdk::generatedCertificateFile(tls).string() << ";\n    ssl_certificate_key "
                      << (tls / "localhost-key.pem").string() << ";\n    root " << files.string() << ";\n  }\n}\n";
  const pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-p", work.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::sleep(1);
  const std::string ref = "https://127.0.0.1:" + std::to_string(nginxPort);

  // Our server answers only requests that carry its access cookie.
  const std::string cookie = "Cookie: " + kv::sdk::access::cookiePair();
  if (gOnly.empty()) {
    // Resident memory while a 1 GiB file streams to one client, first, while the server is fresh.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to the current size
    const long before = residentKiB("VmRSS:");
    must("curl -sk -H '" + cookie + "' -o /dev/null '" + ours + "/downloaded-files/1g.bin'");
    const long peak = residentKiB("VmHWM:");
    std::printf("%-44s %12.1f MiB growth of resident memory (target < 32 MiB) %s\n", "1 GiB download",
                (peak - before) / 1024.0, (peak - before) < 32 * 1024 ? "ok" : "MISSED");
  }

  std::printf("file server vs nginx, wrk -t1 -c%d -d%ds, TLS, keep-alive; %s build; %d runs\n", gConnections, gSeconds,
              KV_BUILD_TYPE, gRuns);
  std::printf("negotiated: file server %s; nginx %s\n", negotiated(ours + "/health").c_str(),
              negotiated(ref + "/4k.bin").c_str());
  const std::string range = "Range: bytes=1048576-2097151";
  Figure big{"10 MiB file, MiB/s", "MiB/s", 1.0};
  Figure small{"4 KiB file, requests/s", "req/s", 0.9};
  Figure ranged{"1 MiB range of a 10 MiB file, MiB/s", "MiB/s", 1.0};
  Figure audio{"decrypt-audio 10 MiB vs own plain file, MiB/s", "MiB/s", 0.9};
  constexpr double kMiB = 1048576;
  for (int r = 1; r <= gRuns; ++r) {
    std::printf("run %d (load %s)\n", r, run("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'").c_str());
    if (wanted("big") || wanted("audio")) {
      const auto plain = wrk(ours + "/downloaded-files/10m.bin", {cookie}).bytesPerSecond / kMiB;
      if (wanted("big")) record(big, plain, wrk(ref + "/10m.bin").bytesPerSecond / kMiB);
      if (wanted("audio")) {
        record(audio, wrk(ours + "/decrypt-audio?sid=" + sid + "&p=10m.enc", {cookie}).bytesPerSecond / kMiB, plain);
      }
    }
    if (wanted("small")) {
      record(small, wrk(ours + "/downloaded-files/4k.bin", {cookie}).requestsPerSecond,
             wrk(ref + "/4k.bin").requestsPerSecond);
    }
    if (wanted("range")) {
      record(ranged, wrk(ours + "/downloaded-files/10m.bin", {cookie, range}).bytesPerSecond / kMiB,
             wrk(ref + "/10m.bin", {range}).bytesPerSecond / kMiB);
    }
  }
  std::printf("median of %d runs (%s build):\n", gRuns, KV_BUILD_TYPE);
  for (const auto* f : {&big, &small, &ranged, &audio}) summarise(*f);

  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);
  std::error_code ec;
  fs::remove_all(work, ec);
  std::fflush(stdout);
  std::_Exit(0);  // the server lives until the process ends, as in the shell
}
