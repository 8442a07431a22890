// kvctl demo-cdn: serves a site folder (config.json and sdks/<name>/) over HTTPS on 127.0.0.1 the
// way the real CDN does. For demos and end-to-end tests.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/Errors.h"
#include "tool/CdnServer.h"
#include "tool/CommandRegistry.h"

namespace kv::tool {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Fills the site from the folder, putting the server's base address into the text on the way. The
// sdks and pages folders are optional, while config.json must be readable. A folder sdks/shop
// becomes /bundles/shop.zip.
void fillSite(CdnSite& site, const fs::path& dir, const std::string& base) {
  site.put(kConfigDocumentPath, withCdnBase(readWholeFile(dir / "config.json"), base), "application/json");
  if (fs::exists(dir / "sdks")) {
    for (const auto& e : fs::directory_iterator(dir / "sdks")) {
      // Loose files directly under sdks are skipped; only a folder becomes a bundle.
      if (e.is_directory())
        site.put("/bundles/" + e.path().filename().string() + ".zip", zipFolder(e.path(), base), "application/zip");
    }
  }
  // Plain pages outside the bundles (shop pages, foreign frames).
  if (fs::exists(dir / "pages")) {
    for (const auto& e : fs::recursive_directory_iterator(dir / "pages")) {
      if (!e.is_regular_file()) continue;
      // The path below pages becomes the URL path, with forward slashes: pages/shop/a.html is
      // served as /shop/a.html.
      const auto rel = "/" + fs::relative(e.path(), dir / "pages").generic_string();
      site.put(rel, withCdnBase(readWholeFile(e.path()), base), contentTypeFor(rel));
    }
  }
}

// Parses the options, builds the server, fills the site and then serves until SIGINT or SIGTERM.
// An option given last without its value ends up in the "unknown argument" branch.
int demoCdnCommand(const Args& args) {
  std::optional<fs::path> dir, stateDir;
  int port = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--dir" && i + 1 < args.size()) {
      dir = fs::absolute(args[++i]);
    } else if (a == "--state-dir" && i + 1 < args.size()) {
      stateDir = fs::absolute(args[++i]);
    } else if (a == "--port" && i + 1 < args.size()) {
      port = portArgument(args[++i]);
    } else {
      throw UsageError("unknown argument " + a);
    }
  }
  if (!dir || !stateDir) throw UsageError("demo-cdn needs --dir and --state-dir");
  // Tested before the server is constructed, so a wrong folder is reported before the state folder
  // or port is used.
  if (!fs::exists(*dir / "config.json")) throw Error("No config.json in " + dir->string());

  asio::io_context io;
  CdnSite site;
  CdnServer server(io, *stateDir, port, site, true);
  // Comes after the server's construction because the pages and bundles need its base address, and
  // before start(), so that the site is complete when serving begins.
  fillSite(site, *dir, server.base());

  std::printf("cdn: %s\nca: %s\n", server.base().c_str(), server.caFile().c_str());
  site.list(stdout);
  // A script reading this output through a pipe needs the address now, since io.run() below blocks
  // until the server stops.
  std::fflush(stdout);

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping the server from the handler is what lets io.run() return and the command end with 0.
  signals.async_wait([&](const boost::system::error_code&, int) { server.stop(); });
  server.start();
  io.run();
  return 0;
}

const CommandRegistration registration{
    "demo-cdn",
    {"serve a demo site (configuration document and SDK bundles) over HTTPS on 127.0.0.1",
     "kvctl [GLOBAL] demo-cdn --dir SITE --state-dir DIR [--port N]\n"
     "  SITE holds config.json (\"{{CDN}}\" is replaced by the CDN's own address), sdks/<name>/ (served\n"
     "  as /bundles/<name>.zip) and optionally pages/ (served as they are). DIR keeps the CDN's\n"
     "  certificate, which is its own CA (written to DIR/demo-cdn-ca.pem for kvshell's extraCaFile).\n",
     demoCdnCommand}};

}  // namespace
}  // namespace kv::tool
