// Drives the front end's web engine and web view ports directly against a page served over HTTPS
// (argv: the page address, the server's PEM certificate file, a data folder) and prints, one per
// line, what the ports reported. The page's certificate is trusted for "localhost" only.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/Errors.h"
#include "core/Runtime.h"
#include "core/Uncaught.h"
#include "platform/Ports.h"
#include "platform/gtk/GtkUi.h"
#include "platform/gtk/GtkWebEngine.h"
#include "platform/gtk/GtkWebViews.h"

namespace {

using namespace kv;

void out(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

asio::awaitable<void> probe(std::string url, std::string pem, std::filesystem::path data) {
  auto& ports = platform::ports();
  co_await ports.ui->showRoot();
  platform::EnvironmentSettings settings;
  settings.userDataFolder = data;
  auto env = co_await ports.webEngine->createEnvironment(settings);
  ports.webEngine->trustLocalhostCertificate(env, pem);
  platform::WebViewSettings viewSettings;
  viewSettings.interceptMainFrameContaining = {"/order-confirmation"};
  platform::WebViewCallbacks cb;
  cb.created = [url](std::shared_ptr<platform::WebViewController> c) {
    c->addScriptHandler(
        "Echo",
        [](const platform::CallerFrame& caller,
           nlohmann::ordered_json args) -> asio::awaitable<nlohmann::ordered_json> {
          out("call main=" + std::to_string(caller.mainFrame) + " origin=" + caller.origin + " args=" + args.dump());
          co_return nlohmann::ordered_json{{"echo", args}};
        });
    c->addScriptHandler(
        "Fail", [](const platform::CallerFrame&, nlohmann::ordered_json) -> asio::awaitable<nlohmann::ordered_json> {
          throw Error("refused on purpose");
          co_return nullptr;
        });
    c->loadUrl(url);
  };
  cb.pageFinished = [](std::optional<std::string> u) { out("finished " + u.value_or("(none)")); };
  cb.loadError = [](const platform::LoadError& e) {
    out(std::string("error ") + (e.mainFrame ? "main " : "frame ") + e.type + " " + e.url);
  };
  cb.console = [](platform::ConsoleLevel level, const std::string& text) {
    out("console " + std::to_string(static_cast<int>(level)) + " " + text);
  };
  cb.navigation = [](const platform::NavigationRequest& r) {
    out("intercepted " + r.url);
    return false;
  };
  ports.webViews->createWebView(env, viewSettings, "about:blank", cb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: webview_probe URL CERT.pem DATA_DIR\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream pem;
  pem << in.rdbuf();
  gtk::GtkUi ui("dev.kvshell.Probe", "");
  gtk::GtkWebEngine engine;
  gtk::GtkWebViews views(ui);
  auto& ports = platform::ports();
  ports.ui = &ui;
  ports.webEngine = &engine;
  ports.webViews = &views;
  auto& runtime = Runtime::instance();
  const int status = ui.run(argv[0], [&] {
    runtime.startCoreThread();
    runtime.postToCore([url = std::string(argv[1]), pem = pem.str(), data = std::string(argv[3])] {
      spawnGuarded(Runtime::instance().core(), probe(url, pem, data));
    });
  });
  runtime.stopCoreThread();
  return status;
}
