// kvctl dev: runs kvshell on SDK folders on disk. The folders are served as bundles by a local
// CDN with a configuration document naming them; a change in a folder rebuilds its bundle and
// SIGUSR2 asks kvshell (started with the `devReload` setting) to fetch it and reload the page.
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/Errors.h"
#include "core/Settings.h"
#include "tool/CdnServer.h"
#include "tool/CommandRegistry.h"

extern char** environ;

namespace kv::tool {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Edits arrive as bursts of events (write, rename, attributes): one rebuild after the burst.
constexpr auto kSettleTime = std::chrono::milliseconds(80);

// One served folder. Its position in the vector built by sdkFolders is also the index used for
// watching and for the dirty flags in devCommand, so that order must not change during a run.
struct DevSdk {
  std::string id;
  fs::path folder;
};

// Used for both the configuration document and the site entry, so the two cannot drift apart.
std::string bundlePath(const DevSdk& sdk) {
  return "/bundles/" + sdk.id + ".zip";
}

// Turns the arguments into SDKs and rejects any folder that cannot be served. Argument order is
// kept, as it becomes the order in the document.
std::vector<DevSdk> sdkFolders(const std::vector<fs::path>& dirs) {
  std::vector<DevSdk> out;
  std::set<std::string> ids;
  for (const auto& dir : dirs) {
    // Resolving the path first gives "." a usable name: run inside /work/shop, it becomes
    // /work/shop with the id shop.
    const auto folder = fs::weakly_canonical(fs::absolute(dir));
    if (!fs::is_directory(folder)) throw Error("Not a folder: " + dir.string());
    if (!fs::is_regular_file(folder / "index.html")) throw Error("No index.html in " + folder.string());
    const auto id = folder.filename().string();
    // The id forms the bundle path, so a/shop and b/shop would both claim /bundles/shop.zip.
    if (!ids.insert(id).second) throw Error("Two SDK folders are named " + id + "; the folder name is the SDK id");
    out.push_back({id, folder});
  }
  return out;
}

// Builds the document that points kvshell at this CDN. For the id shop, local_path is
// static-sdk-assets/shop and remote_path is /bundles/shop.zip.
std::string configDocument(const std::vector<DevSdk>& sdks, const std::string& base) {
  nlohmann::ordered_json doc;
  doc["base_api_urls"] = nlohmann::ordered_json::array();
  doc["base_cdn_urls"] = nlohmann::ordered_json::array({base});
  // Added as the last key on purpose of lifetime: ordered_json keeps its members in a vector, so
  // adding another key while `list` is in use could leave the reference dangling.
  auto& list = doc["all_flutter_sdks"] = nlohmann::ordered_json::array();
  for (const auto& sdk : sdks) {
    list.push_back({{"id", sdk.id},
                    {"main_file", "index.html"},
                    {"local_path", "static-sdk-assets/" + sdk.id},
                    {"remote_cdn_url", base},
                    {"remote_path", bundlePath(sdk)}});
  }
  return doc.dump(2);
}

// kvshell next to this kvctl (installed), or in the build tree's app folder.
fs::path findShell() {
  // With /b/tool/kvctl running, this tries /b/tool/kvshell and then /b/app/kvshell, taking the
  // first that may be executed. If the link cannot be read, the search is skipped and the error
  // below asks for --kvshell.
  std::error_code ec;
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const auto& candidate :
         {self.parent_path() / "kvshell", self.parent_path().parent_path() / "app" / "kvshell"}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  throw Error("kvshell was not found next to kvctl; name it with --kvshell PATH");
}

// The folders to watch: each SDK folder and every folder below it (links followed).
class FolderWatch {
 public:
  // fd_ is declared before stream_ and so is initialised first. After assign() the stream owns the
  // descriptor and closes it. IN_CLOEXEC keeps it out of the kvshell process.
  explicit FolderWatch(asio::io_context& io) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), stream_(io) {
    if (fd_ < 0) throw Error("Cannot watch for changes: inotify is not available");
    stream_.assign(fd_);
  }

  // inotify does not watch subfolders by itself, so each one gets its own watch. The error_code
  // overloads end the walk quietly when a folder vanishes during it, instead of throwing.
  void add(std::size_t sdk, const fs::path& folder) {
    watchOne(sdk, folder);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) watchOne(sdk, it->path());
    }
  }

  // Calls `changed(sdk)` for every event in a watched folder.
  void start(std::function<void(std::size_t)> changed) {
    changed_ = std::move(changed);
    read();
  }

  // Closing the stream completes the pending read with an error, which ends the chain of reads and
  // leaves io.run() nothing to wait for here.
  void stop() {
    boost::system::error_code ec;
    stream_.close(ec);
  }

 private:
  // IN_CLOSE_WRITE reports a file once its writer has closed it, and IN_MOVED_TO catches editors
  // that save by renaming a temporary file into place.
  static constexpr std::uint32_t kEvents =
      IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF;

  // A folder that cannot be watched is left out without an error. Adding a folder already watched
  // returns the same descriptor, so its entry is overwritten, not duplicated.
  void watchOne(std::size_t sdk, const fs::path& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
    if (wd >= 0) watches_[wd] = {sdk, folder};
  }

  // Handles one batch of events and then queues the next read. The handler holds `this`, so the
  // object must stay in place while a read is pending.
  void read() {
    stream_.async_read_some(asio::buffer(buffer_), [this](const boost::system::error_code& ec, std::size_t size) {
      if (ec) return;
      for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer_.data() + at);
        // Events vary in size because the padded name follows the header: a 16-byte header with
        // len 16 moves `at` on by 32.
        at += sizeof(inotify_event) + event->len;
        const auto it = watches_.find(event->wd);
        if (it == watches_.end()) continue;
        // Copied rather than referenced, since add() below may write to the same map.
        const auto [sdk, folder] = it->second;
        // A new folder inside an SDK is watched too.
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
          // Walks the new folder as well: when a/b is created in one go, b may exist before a is
          // watched and would bring no event of its own.
          add(sdk, folder / event->name);
        }
        changed_(sdk);
      }
      read();
    });
  }

  int fd_;
  asio::posix::stream_descriptor stream_;
  // Aligned because the handler reads inotify_event structures straight out of these bytes.
  alignas(inotify_event) std::array<char, 16 * 1024> buffer_{};
  std::map<int, std::pair<std::size_t, fs::path>> watches_;
  std::function<void(std::size_t)> changed_;
};

// Starts kvshell with this process's environment and output streams and returns its pid, which the
// caller must reap. The argument strings are locals so that the pointers in argv stay valid for
// the call.
pid_t startShell(const fs::path& shell, const fs::path& settingsFile) {
  const std::string program = shell.string();
  const std::string settings = settingsFile.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--settings"),
                          const_cast<char*>(settings.c_str()), const_cast<char*>("--log-stderr"), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself and does not report it through errno.
  if (rc != 0) throw Error("Cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

// Builds the CDN and a settings file for this run, starts kvshell on them, then lets one event
// loop handle requests, file changes and signals. The loop ends when kvshell does, and its exit
// code becomes this command's.
int devCommand(const Args& args) {
  std::vector<fs::path> dirs;
  std::optional<fs::path> shell;
  int port = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--port" && i + 1 < args.size()) {
      port = portArgument(args[++i]);
    } else if (a == "--kvshell" && i + 1 < args.size()) {
      shell = fs::absolute(args[++i]);
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError("unknown argument " + a);
    } else {
      dirs.emplace_back(a);
    }
  }
  if (dirs.empty()) throw UsageError("dev needs at least one SDK folder");
  const auto sdks = sdkFolders(dirs);
  if (!shell) shell = findShell();

  // Certificate, settings and (unless --data-dir names one) the data folder of this run only.
  std::string stateTemplate = (fs::temp_directory_path() / "kvctl-dev-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so stateTemplate holds the real path
  // only after this call.
  if (!::mkdtemp(stateTemplate.data())) throw Error("Cannot create a folder in " + fs::temp_directory_path().string());
  const fs::path state = stateTemplate;
  const auto& current = Settings::current();
  // A data folder named by the user lies outside the state folder and survives the cleanup at the
  // end; the default one is removed with it.
  const fs::path dataDir = current.dataDir.value_or(state / "data");

  asio::io_context io;
  CdnSite site;
  CdnServer server(io, state, port, site, false);
  site.put(kConfigDocumentPath, configDocument(sdks, server.base()), "application/json");
  for (const auto& sdk : sdks) site.put(bundlePath(sdk), zipFolder(sdk.folder, server.base()), "application/zip");

  // kvshell reads only this file, so settings of this kvctl that should reach it have to be copied
  // here, as dataDir, assetsDir and pushBroker are.
  nlohmann::ordered_json settings{{"dataDir", dataDir.string()},
                                  {"tempDir", (state / "tmp").string()},
                                  {"configEndpoints", nlohmann::ordered_json::array({server.base()})},
                                  {"extraCaFile", server.caFile().string()},
                                  {"assetsDir", current.assetsDir.string()},
                                  {"devReload", true}};
  if (current.pushBroker) settings["pushBroker"] = *current.pushBroker;
  fs::create_directories(state / "tmp");
  const auto settingsFile = state / "settings.json";
  // The temporary stream is closed at the end of this statement, so the file is fully written
  // before kvshell starts.
  std::ofstream(settingsFile) << settings.dump(2) << "\n";

  std::printf("dev: serving");
  for (const auto& sdk : sdks) std::printf(" %s (%s)", sdk.id.c_str(), sdk.folder.c_str());
  std::printf(" at %s\ndev: data folder %s\n", server.base().c_str(), dataDir.c_str());
  std::fflush(stdout);

  FolderWatch watch(io);
  for (std::size_t i = 0; i < sdks.size(); ++i) watch.add(i, sdks[i].folder);

  // Listening before the child starts, so that its end cannot go unnoticed.
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  // Added separately because the signal_set constructor takes at most three signals.
  signals.add(SIGCHLD);
  server.start();
  const pid_t child = startShell(*shell, settingsFile);
  int status = 1;
  bool running = true;

  // Elements are char, not bool: std::exchange needs a real reference, which vector<bool> does not
  // give.
  std::vector<char> dirty(sdks.size(), 0);
  asio::steady_timer settle(io);
  auto rebuild = [&] {
    bool changed = false;
    for (std::size_t i = 0; i < sdks.size(); ++i) {
      // The flag is cleared before the folder is zipped. A change made meanwhile is read from the
      // watch later and sets it again.
      if (!std::exchange(dirty[i], 0)) continue;
      try {
        // Only a true result from put() leads to a reload, and several changed SDKs share a single
        // SIGUSR2 after the loop.
        if (site.put(bundlePath(sdks[i]), zipFolder(sdks[i].folder, server.base()), "application/zip")) {
          std::printf("dev: %s changed, reloading\n", sdks[i].id.c_str());
          changed = true;
        }
      } catch (const std::exception& e) {
        // A file removed while the bundle was built: its event brings another rebuild.
        std::fprintf(stderr, "dev: cannot rebuild %s: %s\n", sdks[i].id.c_str(), errorText(e).c_str());
      }
    }
    std::fflush(stdout);
    if (changed && running) ::kill(child, SIGUSR2);
  };
  // Each event restarts the timer: with events at 0, 30 and 60 ms, the rebuild runs at about 140
  // ms. Restarting cancels the earlier wait, whose handler then gets an error and does nothing.
  watch.start([&](std::size_t sdk) {
    dirty[sdk] = 1;
    settle.expires_after(kSettleTime);
    settle.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) rebuild();
    });
  });

  // Waits for one signal at a time and re-arms itself. A stop signal is only passed on to kvshell;
  // the loop goes on until SIGCHLD shows that the child has ended.
  std::function<void()> waitSignal = [&] {
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      if (signal != SIGCHLD) {
        if (running) ::kill(child, SIGTERM);
      } else {
        int wstatus = 0;
        // SIGCHLD also arrives when the child is merely stopped or continued. WNOHANG then returns
        // 0 and the wait is armed again.
        if (::waitpid(child, &wstatus, WNOHANG) == child) {
          // Once reaped, the pid may be reused by another process, so both kill() calls test this
          // flag first.
          running = false;
          status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
          // Server, watch and timer must all be stopped, and the signal wait not re-armed, or
          // io.run() would not return.
          server.stop();
          watch.stop();
          settle.cancel();
          return;
        }
      }
      waitSignal();
    });
  };
  waitSignal();
  io.run();

  std::error_code ec;
  // The error_code form keeps a failed cleanup from replacing kvshell's exit code with an
  // exception.
  fs::remove_all(state, ec);
  return status;
}

const CommandRegistration registration{
    "dev",
    {"run kvshell on SDK folders on disk, reloading the page when a file changes",
     "kvctl [GLOBAL] dev [--port N] [--kvshell PATH] DIR...\n"
     "  Serves each DIR (a folder with index.html; its name is the SDK id) as a bundle from a local\n"
     "  CDN on 127.0.0.1 with a configuration document naming them in order, and starts kvshell on it\n"
     "  with its log on the terminal. The first DIR is the page shown; the others are NAVIGATE targets.\n"
     "  A change in a DIR rebuilds its bundle and kvshell fetches it and reloads the page on screen.\n"
     "  The data folder is thrown away at the end unless --data-dir names one. Ends with kvshell.\n",
     devCommand}};

}  // namespace
}  // namespace kv::tool
