// DOWNLOAD_TO_PATH of a 256 MiB file from nginx over HTTPS on 127.0.0.1 next to curl fetching the
// same file to disk, with the growth of this process's resident memory; EXTRACT_ZIP of 2,000
// small files and of one 256 MiB file next to `unzip -q`. Each figure is the best of two runs,
// printed with its reference as a ratio. `file_actions_bench download` runs the download only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "bridge/BridgeContext.h"
#include "bridge/Dispatcher.h"
#include "core/Runtime.h"
#include "core/http/HttpClient.h"
#include "support/BenchTools.h"

namespace fs = std::filesystem;
using kv::bench::freePort;
using kv::bench::must;
using kv::bench::residentKiB;
using Json = kv::bridge::Json;

namespace {

constexpr std::size_t kBig = 256u * 1024 * 1024;

// The steady clock keeps a change of the system time during a run out of the result.
double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the minimum because other load on the machine can only add time: runs of 1.4 s and 1.1 s
// give 1.1. The start value is larger than any real duration, so the first run replaces it.
double best(int runs, const std::function<void()>& work) {
  double out = 1e300;
  for (int i = 0; i < runs; ++i) out = std::min(out, seconds(work));
  return out;
}

// Compressible but not trivial content, like real documents.
void writePattern(const fs::path& p, std::size_t size) {
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      // k is the offset in the whole file, so the content does not simply repeat with each 1 MiB
      // block. Offsets 0, 1 and 2 give 'a', 'h' and 'n'. The k >> 9 term shifts the sequence by
      // one every 512 bytes, and the last term flips the lowest bit in every second 8 KiB stretch.
      const std::size_t k = done + i;
      block[i] = static_cast<char>("abcdefgh ijklmnop\n"[(k * 7 + (k >> 9)) % 18] ^ ((k >> 13) & 1));
    }
    // The last write is cut to what remains: a size of 1.5 MiB writes one full block and then half
    // of one.
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

// Sends one action to the dispatcher on the core thread and blocks the caller until the reply is
// there. The core thread must already be running, and calling this from that thread would wait
// forever. Blocking also keeps the caller frame and the promise, both locals, alive until the
// handler has used them.
Json act(kv::bridge::BridgeContext& context, const std::string& action, Json payload) {
  kv::platform::CallerFrame caller;
  caller.origin = "https://localhost";
  // The message goes in as a JSON object inside the argument array, not as text.
  auto args = Json::array({Json{{"action", action}, {"payload", std::move(payload)}}});
  std::promise<Json> done;
  boost::asio::co_spawn(kv::Runtime::instance().loop(), kv::bridge::dispatch(context, caller, std::move(args)),
                        [&](std::exception_ptr e, Json v) {
                          if (e) {
                            // Carries an exception over to the waiting thread, where get() throws
                            // it again.
                            done.set_exception(e);
                          } else {
                            done.set_value(std::move(v));
                          }
                        });
  Json reply = done.get_future().get();
  // A reply without a "success" field counts as a failure. Ending the process here keeps the time
  // of a failed action from being printed as a figure.
  if (reply.value("success", false) != true) {
    std::fprintf(stderr, "%s failed: %s\n", action.c_str(), reply.dump().c_str());
    std::exit(1);
  }
  return reply;
}

void printRatio(const char* what, double oursSeconds, double referenceSeconds, const char* reference) {
  // Both sides do the same work, so dividing the times in reverse order compares speed, and above
  // 1 ours is faster. Ours at 1.25 s against 1.00 s gives 0.80 and passes; 1.30 s gives 0.77 and
  // misses.
  const double ratio = referenceSeconds / oursSeconds;  // throughput ratio
  std::printf("%-34s %8.3f s   %-10s %8.3f s   ratio %.2f (target >= 0.80) %s\n", what, oursSeconds, reference,
              referenceSeconds, ratio, ratio >= 0.8 ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const bool downloadOnly = argc > 1 && std::string(argv[1]) == "download";
  char tmpl[] = "/tmp/kv-file-actions-bench-XXXXXX";
  const fs::path work = ::mkdtemp(tmpl);
  const fs::path site = work / "site";
  fs::create_directories(site);
  writePattern(site / "big.bin", kBig);

  // nginx with a self-signed certificate for 127.0.0.1, which both clients trust.
  must(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      (work / "key.pem").string() + " -out " + (work / "cert.pem").string() + " 2>/dev/null");
  // Chosen before the configuration is written, because the listen line and the download address
  // must carry the same port.
  const int port = freePort();
  // The temporary stream closes at the end of this statement, so the file is complete before nginx
  // reads it. "daemon off" keeps nginx as the direct child, so the pid from fork is the one to
  // signal and wait for later.
  std::ofstream(work / "nginx.conf") << "worker_processes 1;\nuser root;\ndaemon off;\nerror_log "
                                     << (work / "nginx-error.log").string() << ";\npid "
                                     << (work / "nginx.pid").string()
                                     << ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                                     << "  sendfile on;\n  types { application/octet-stream bin; }\n  server {\n"
                                     << "    listen 127.0.0.1:" << port << " ssl;\n    ssl_certificate "
                                     << (work / "cert.pem").string() << ";\n    ssl_certificate_key "
                                     << (work / "key.pem").string() << ";\n    root " << site.string() << ";\n  }\n}\n";
  // Forked before the core thread is started below, so the child does not copy a process in which
  // that thread is running.
  const pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execlp("nginx", "nginx", "-p", work.c_str(), "-c", (work / "nginx.conf").c_str(), static_cast<char*>(nullptr));
    // Reached only if nginx could not be started. _Exit skips the exit handlers and stream buffers
    // that the child copied from the parent.
    std::_Exit(127);
  }
  ::sleep(1);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/big.bin";

  kv::Runtime::instance().startCoreThread();
  kv::bridge::BridgeContext context;
  context.trustedOrigins = [] { return std::vector<std::string>{"https://localhost"}; };
  kv::HttpClientOptions options;
  // Gives our client the same certificate that curl gets through --cacert, so both can verify the
  // server.
  options.extraCaFile = work / "cert.pem";
  context.httpClient = std::make_shared<kv::HttpClient>(options);

  const fs::path ours = work / "ours.bin";
  const fs::path theirs = work / "curl.bin";
  const Json download = {{"url", url}, {"destPath", ours.string()}, {"progressAction", "P"}};
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak (VmHWM) to the current size
  const long before = residentKiB("VmRSS:");
  const double oursDownload = best(2, [&] { act(context, "DOWNLOAD_TO_PATH", download); });
  // The peak covers both runs, so it shows the larger growth of the two.
  const long peak = residentKiB("VmHWM:");
  const double curlDownload = best(
      2, [&] { must("curl -sS --cacert " + (work / "cert.pem").string() + " -o " + theirs.string() + " " + url); });
  // A short file would make its download look fast, so the sizes are compared before any figure is
  // printed.
  if (fs::file_size(ours) != kBig || fs::file_size(theirs) != kBig) {
    std::fprintf(stderr, "a download is incomplete\n");
    return 1;
  }
  // Ours reports success only once the file is on disk; curl does not flush, so the fair reference
  // adds that flush (`sync FILE`).
  const double curlDurable = best(2, [&] {
    must("curl -sS --cacert " + (work / "cert.pem").string() + " -o " + theirs.string() + " " + url + " && sync " +
         theirs.string());
  });
  std::printf("file actions (best of 2 runs)\n");
  printRatio("DOWNLOAD_TO_PATH 256 MiB", oursDownload, curlDownload, "curl");
  printRatio("DOWNLOAD_TO_PATH 256 MiB, durable", oursDownload, curlDurable, "curl+sync");
  // Both readings are in KiB: 40,000 before and a peak of 50,240 print as 10.0 MiB, and the limit
  // is 32 * 1024.
  std::printf("%-34s %8.1f MiB growth of resident memory (target < 32 MiB) %s\n", "DOWNLOAD_TO_PATH 256 MiB",
              (peak - before) / 1024.0, (peak - before) < 32 * 1024 ? "ok" : "MISSED");
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  // Frees 512 MiB of disk before the archives are made and extracted.
  fs::remove(theirs);
  fs::remove(ours);

  if (downloadOnly) {
    kv::Runtime::instance().shutdown();
    fs::remove_all(work);
    return 0;
  }
  // 2,000 small files in 20 folders.
  const fs::path small = work / "small";
  for (int i = 0; i < 2000; ++i) {
    // File i goes to folder i % 20 and holds 200 to 3,199 equal letters followed by its number.
    // File 100 lands in d0 with 900 times 'w' and then "100".
    const fs::path file = small / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".txt");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(200 + (i * 37) % 3000, static_cast<char>('a' + i % 26)) << i;
  }
  // Changing into the folder first makes the entry names relative, such as d0/f0.txt, so they
  // unpack below any target folder.
  must("cd " + small.string() + " && zip -qr " + (work / "small.zip").string() + " .");
  // nginx has stopped by now, so the served file can be moved rather than copied and becomes the
  // content of the second archive.
  fs::rename(site / "big.bin", work / "big.bin");
  must("cd " + work.string() + " && zip -q big.zip big.bin");
  fs::remove(work / "big.bin");

  // The first item of each pair names both the archive and the output folders: "small" stands for
  // small.zip, small-ours and small-unzip.
  for (const auto& [name, label] :
       {std::pair{"small", "EXTRACT_ZIP 2,000 small files"}, std::pair{"big", "EXTRACT_ZIP one 256 MiB file"}}) {
    const fs::path zip = work / (std::string(name) + ".zip");
    const fs::path oursDir = work / (std::string(name) + "-ours");
    const fs::path unzipDir = work / (std::string(name) + "-unzip");
    const double oursExtract = best(2, [&] {
      act(context, "EXTRACT_ZIP", {{"zipPath", zip.string()}, {"destDir", oursDir.string()}});
    });
    const double unzipExtract = best(2, [&] {
      fs::remove_all(unzipDir);
      must("unzip -q -o " + zip.string() + " -d " + unzipDir.string());
    });
    printRatio(label, oursExtract, unzipExtract, "unzip -q");
    // Removed in each round, so the output of the small files does not take up disk space during
    // the big one.
    fs::remove_all(oursDir);
    fs::remove_all(unzipDir);
  }
  context.httpClient.reset();
  kv::Runtime::instance().shutdown();
  fs::remove_all(work);
  return 0;
}
