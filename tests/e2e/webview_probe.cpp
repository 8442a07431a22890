// Drives the front end's web engine and web view ports directly and prints, one per line, what the
// ports reported. Two runs:
//  - URL CERT.pem DATA_DIR: a page served over HTTPS; its certificate is trusted for "localhost" only.
//  - --plain-http DATA_DIR: the navigation guard against pages of "http://shop.test", which its own
//    server on 127.0.0.1 serves as the web view's proxy and prints each request it serves. A host
//    name is needed: the engine treats loopback addresses as potentially trustworthy.
#include <libsoup/soup.h>
#include <webkit/webkit.h>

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

// ---- the navigation guard over plain HTTP -------------------------------------------------------

// The start page keeps an outcome address in a frame (allowed) and a frame that fails to load, then
// navigates its top frame to an outcome address by script. The probe answers the interception by loading a page whose
// server-side redirect leads to another outcome address, and then a last page. A second frame's load fails; the
// navigation waits for both frames.
constexpr const char* kStartPage = R"(<!doctype html><iframe src="/frame/order-confirmation?case=iframe"></iframe>
<iframe src="/broken"></iframe>
<script>
window.addEventListener('load', () => {
  console.log('iframe loaded ' + frames[0].location.pathname);
  location = location.origin + '/order-confirmation?case=script';
});
</script>)";

void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
  GUri* uri = soup_server_message_get_uri(message);
  const char* query = g_uri_get_query(uri);
  out(std::string("served ") + path + (query ? std::string("?") + query : ""));
  const std::string_view p(path);
  std::string body = "<!doctype html><title>page</title>";
  if (p == "/start") {
    body = kStartPage;
  } else if (p == "/broken") {
    // The connection closes without an answer.
    g_autoptr(GIOStream) stream = soup_server_message_steal_connection(message);
    g_io_stream_close(stream, nullptr, nullptr);
    return;
  } else if (p == "/redirect") {
    soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, "/Order-Confirmation?case=redirect");
    return;
  } else if (p.find("order-confirmation") != std::string_view::npos && p.rfind("/frame/", 0) != 0) {
    body = "<!doctype html><script>console.log('outcome page shown')</script>";
  }
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
}

asio::awaitable<void> guardProbe(std::string proxy, std::filesystem::path data) {
  const std::string base = "http://shop.test";
  auto& ports = platform::ports();
  co_await ports.ui->showRoot();
  platform::EnvironmentSettings settings;
  settings.userDataFolder = data;
  auto env = co_await ports.webEngine->createEnvironment(settings);
  auto* session = dynamic_cast<gtk::GtkEnvironment&>(*env).session;
  auto useProxy = [session, proxy] {
    g_autoptr(WebKitNetworkProxySettings) p = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, p);
  };
  co_await Runtime::instance().onUi(useProxy);
  platform::WebViewSettings viewSettings;
  viewSettings.interceptMainFrameContaining = {"/order-confirmation"};
  auto controller = std::make_shared<std::shared_ptr<platform::WebViewController>>();
  platform::WebViewCallbacks cb;
  cb.created = [base, controller](std::shared_ptr<platform::WebViewController> c) {
    *controller = c;
    c->loadUrl(base + "/start");
  };
  cb.pageFinished = [](std::optional<std::string> u) { out("finished " + u.value_or("(none)")); };
  cb.loadError = [](const platform::LoadError& e) {
    out(std::string("error ") + (e.mainFrame ? "main " : "frame ") + e.type + " " + e.url);
  };
  cb.console = [](platform::ConsoleLevel level, const std::string& text) {
    out("console " + std::to_string(static_cast<int>(level)) + " " + text);
  };
  cb.navigation = [base, controller](const platform::NavigationRequest& r) {
    out("intercepted " + r.url);
    if (r.url.find("case=script") != std::string::npos) (*controller)->loadUrl(base + "/redirect");
    if (r.url.find("case=redirect") != std::string::npos) (*controller)->loadUrl(base + "/end");
    return false;
  };
  ports.webViews->createWebView(env, viewSettings, "about:blank", cb);
}

// A plain-HTTP server on 127.0.0.1 at a port the system picks; returns its address.
std::string startPlainServer() {
  SoupServer* server = soup_server_new(nullptr, nullptr);  // lives as long as the process
  soup_server_add_handler(server, nullptr, serve, nullptr, nullptr);
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
  g_autoptr(GError) error = nullptr;
  if (!soup_server_listen(server, address, SoupServerListenOptions(0), &error)) {
    std::fprintf(stderr, "cannot listen: %s\n", error->message);
    std::exit(1);
  }
  GSList* uris = soup_server_get_uris(server);
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  const bool plain = argc == 3 && std::string_view(argv[1]) == "--plain-http";
  if (argc != 4 && !plain) {
    std::fprintf(stderr, "usage: webview_probe URL CERT.pem DATA_DIR | webview_probe --plain-http DATA_DIR\n");
    return 2;
  }
  std::stringstream pem;
  if (!plain) {
    std::ifstream in(argv[2]);
    pem << in.rdbuf();
  }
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
    if (plain) {
      runtime.postToCore([proxy = startPlainServer(), data = std::string(argv[2])] {
        spawnGuarded(Runtime::instance().core(), guardProbe(proxy, data));
      });
      return;
    }
    runtime.postToCore([url = std::string(argv[1]), pem = pem.str(), data = std::string(argv[3])] {
      spawnGuarded(Runtime::instance().core(), probe(url, pem, data));
    });
  });
  runtime.stopCoreThread();
  return status;
}
