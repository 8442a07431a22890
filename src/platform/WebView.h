#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebEngine.h"

namespace kv::platform {

// Fixed settings of a web view.
struct WebViewSettings {
  bool scriptsEnabled = true;
  bool transparentBackground = true;
  bool defaultContextMenu = false;
  bool statusBar = false;
  bool acceleratorKeys = false;
  bool generalAutofill = false;
  bool developerTools = false;
  bool handlersInAllFrames = true;
  bool mediaWithoutGesture = true;
  bool cacheEnabled = true;
  bool privateMode = false;
  bool multipleWindows = false;
  // Main-frame navigations whose lower-cased address contains one of these texts are cancelled
  // before the request leaves the engine and reported through `navigation`. The engine decides
  // in the page's process, so the rule must be known before the navigation starts.
  std::vector<std::string> interceptMainFrameContaining;
};

// Who made a bridge call. The front end fills it from facts page script cannot forge.
struct CallerFrame {
  bool mainFrame = true;
  std::string origin;  // "scheme://host[:port]", or "null" for opaque origins
  std::uint64_t pageId = 0;
  std::uint64_t frameId = 0;
};

// A named JavaScript handler: receives the call's argument list; its result resolves the page's
// promise, an exception rejects it with the exception's text. Ordered JSON: member order of
// messages, stored payloads and replies is part of what the page sees.
using ScriptHandler = std::function<boost::asio::awaitable<nlohmann::ordered_json>(const CallerFrame& caller,
                                                                                   nlohmann::ordered_json arguments)>;

// Called from the core loop; the front end carries each call to its UI thread.
class WebViewController {
 public:
  virtual ~WebViewController() = default;
  virtual void loadUrl(const std::string& url) = 0;
  virtual void reload() = 0;
  // Runs `script` in the main frame; the result is not used. `done` runs on the core loop once
  // the evaluation has ended, whether it ran, failed or the view went away first.
  virtual void evaluate(const std::string& script, std::function<void()> done = {}) = 0;
  virtual void addScriptHandler(const std::string& name, ScriptHandler handler) = 0;
  // Takes the web view off the screen and destroys it; later calls do nothing.
  virtual void close() = 0;
};

enum class ConsoleLevel { log, debug, info, warn, error };

struct LoadError {
  std::string url;
  bool mainFrame = true;
  std::string type;
  std::string description;
};

// Why a page's web process ended. The view stays, empty, until it loads or reloads a page.
enum class WebProcessEnd { crashed, memoryLimit, terminated };

// "The web process ..." + this, for log lines.
inline const char* webProcessEndText(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::crashed:
      return "crashed";
    case WebProcessEnd::memoryLimit:
      return "went over its memory limit";
    case WebProcessEnd::terminated:
      return "was ended";
  }
  return "ended";
}

struct NavigationRequest {
  std::string url;
  bool mainFrame = true;
  // The engine tied the navigation to a user's click or key press in this view.
  bool userGesture = false;
};

// Every callback runs on the core loop.
struct WebViewCallbacks {
  std::function<void(std::shared_ptr<WebViewController>)> created;
  std::function<void(std::optional<std::string> url)> pageFinished;
  std::function<void(const LoadError&)> loadError;
  std::function<void(ConsoleLevel, const std::string& text)> console;
  // Returns false to cancel the navigation. Main-frame navigations matching the settings'
  // intercept list have already been cancelled when this is called.
  std::function<bool(const NavigationRequest&)> navigation;
  // The user asked to go back (mouse back button, Alt+Left).
  std::function<void()> backRequested;
  // The page's web process ended; what it showed is gone.
  std::function<void(WebProcessEnd)> processEnded;
};

// A web view on screen: the front end creates the native view, calls `created` with its
// controller, and reports its events through the callbacks.
class WebViews {
 public:
  virtual ~WebViews() = default;
  virtual void createWebView(std::shared_ptr<Environment> environment, WebViewSettings settings, std::string initialUrl,
                             WebViewCallbacks callbacks) = 0;
};

}  // namespace kv::platform
