#pragma once
#include "platform/WebView.h"

typedef struct _GtkWidget GtkWidget;

namespace kv::gtk {

// Where web views go on screen. Called on the UI thread.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  virtual void attachWebView(GtkWidget* view) = 0;
  virtual void detachWebView(GtkWidget* view) = 0;
};

// Web views on WebKitGTK: each gets its own web context (so the navigation guard of its web
// processes is known before any of them starts), the environment's network session, the console
// relay and the extension-defined bridge.
class GtkWebViews : public platform::WebViews {
 public:
  explicit GtkWebViews(WebViewHost& host) : host_(host) {}
  void createWebView(std::shared_ptr<platform::Environment> environment, platform::WebViewSettings settings,
                     std::string initialUrl, platform::WebViewCallbacks callbacks) override;

 private:
  WebViewHost& host_;
};

}  // namespace kv::gtk
