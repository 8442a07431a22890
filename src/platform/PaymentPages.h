#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebEngine.h"
#include "platform/WebView.h"

namespace kv::platform {

enum class PaymentPageKind { payment, popup };

// A snapshot of one payment page or popup, drawn after every state update.
struct PaymentPageState {
  PaymentPageKind kind = PaymentPageKind::payment;
  std::string title;
  bool webViewShown = false;
  bool loaded = false;
  double progress = 0;
  bool loadError = false;
};

// What a page's controls do. The front end calls these on its UI thread; the page model carries
// them to the core loop.
struct PaymentPageActions {
  // The back and cancel buttons, Escape and the mouse back button.
  std::function<void()> leave;
  // The error view's button.
  std::function<void()> retry;
};

struct PaymentWebViewSettings {
  // Absent: the engine's default.
  std::optional<std::string> userAgent;
  // Injected at document start into the main frame of every page, for every origin.
  std::optional<std::string> initScript;
  // Main-frame navigations whose lower-cased address contains one of these texts are cancelled
  // before their request leaves the engine and reported through `navigation` as main-frame ones.
  std::vector<std::string> interceptMainFrameContaining;
};

struct PaymentLoadError {
  std::string url;
  bool mainFrame = true;
  // A navigation that was refused or abandoned.
  bool cancelled = false;
  std::string description;
};

// A window a page's script opened. The engine needs its view at once, so the front end has made
// it already; the page that opened it adopts it or discards it.
class NewWindow {
 public:
  virtual ~NewWindow() = default;
  virtual std::uint64_t id() const = 0;
};

// Every callback runs on the core loop.
struct PaymentWebViewCallbacks {
  std::function<void(std::shared_ptr<WebViewController>)> created;
  // Returns false to refuse. `mainFrame` is true only where the engine says so; main-frame
  // outcome addresses may already have been cancelled when this is called.
  std::function<bool(const NavigationRequest&)> navigation;
  std::function<void(const std::string& url)> loadStarted;
  std::function<void(double percent)> progress;
  std::function<void(const std::string& url)> loadStopped;
  std::function<void(const PaymentLoadError&)> loadError;
  std::function<void(std::shared_ptr<NewWindow>)> newWindow;
  // The page's script closed its window.
  std::function<void()> windowClosed;
  std::function<void(const std::string& url)> downloadStarted;
  // The web process of the view ended; what it showed is gone.
  std::function<void(WebProcessEnd)> processEnded;
};

using PaymentPageId = std::uint64_t;

// Full-screen pages above the root screen, in the one window, each with its own web view. Called
// from the core loop.
class PaymentPages {
 public:
  virtual ~PaymentPages() = default;
  // Puts a page on top of every page shown so far.
  virtual PaymentPageId push(PaymentPageState state, PaymentPageActions actions) = 0;
  virtual void render(PaymentPageId page, PaymentPageState state) = 0;
  // Takes the page off the screen with its web view and any open leave dialog.
  virtual void pop(PaymentPageId page) = 0;
  // Shows the leave dialog over the page; true when the answer is "leave". Dismissing it, or the
  // page going away, answers false.
  virtual boost::asio::awaitable<bool> confirmLeave(PaymentPageId page) = 0;
  // Creates the page's web view in `environment`'s network session and loads `url`.
  virtual void createWebView(PaymentPageId page, std::shared_ptr<Environment> environment,
                             PaymentWebViewSettings settings, std::string url, PaymentWebViewCallbacks callbacks) = 0;
  // Shows the window's view in `page`; events of the window from now on reach `callbacks`.
  virtual void adoptWindow(PaymentPageId page, std::shared_ptr<NewWindow> window,
                           PaymentWebViewCallbacks callbacks) = 0;
  virtual void discardWindow(std::shared_ptr<NewWindow> window) = 0;
};

}  // namespace kv::platform
