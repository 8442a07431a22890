#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Ui.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkWebViews.h"

typedef struct _AdwApplication AdwApplication;
typedef struct _GApplication GApplication;
typedef struct _GCancellable GCancellable;
typedef struct _GtkWidget GtkWidget;

namespace kv::gtk {

class RootScreenView;

// The application frame: an AdwApplication with one AdwApplicationWindow holding the root
// screen's view. Owns the GTK main loop of the UI thread.
class GtkUi : public platform::Ui, public WebViewHost {
 public:
  // `logoFile`: the splash logo the loading overlay shows.
  GtkUi(std::string applicationId, std::filesystem::path logoFile);
  ~GtkUi() override;

  // How the process appears on the desktop; set before run().
  struct Desktop {
    bool service = false;  // started by D-Bus activation: wait to be activated
    std::string iconName;
    std::filesystem::path windowStateFile;  // empty: the window's size is not kept
    // UI thread, once registered and before any D-Bus call is served (actions go in here).
    std::function<void(GApplication*)> onRegistered;
    // UI thread, once: a frame showing the page with no loading overlay over it was drawn.
    std::function<void()> onFirstPageShown;
  };
  void setDesktop(Desktop desktop) { desktop_ = std::move(desktop); }

  // Opens the default display once; false when none can be opened. Without this check the
  // toolkit ends the process itself from inside run(), under the threads already started.
  static bool openDisplay();

  // Runs the UI loop until the window closes, quit() is called or SIGTERM/SIGINT arrive.
  // `onStarted` runs on the UI thread once the application is registered.
  int run(const char* argv0, std::function<void()> onStarted);

  boost::asio::awaitable<void> showRoot() override;
  void quit(int exitCode) override;
  void renderRoot(platform::RootScreenState state) override;
  void setRootActions(platform::RootScreenActions actions) override;
  void showToast(std::string text, Duration duration) override;
  void showInFileManager(std::filesystem::path file) override;

  void attachWebView(GtkWidget* view) override;
  void detachWebView(GtkWidget* view) override;

  GtkWidget* rootContainer() const { return rootContainer_; }
  // The application and its window (null until shown); UI thread only.
  AdwApplication* application() const { return app_.get(); }
  GtkWidget* window() const { return window_; }
  // The window's title: the title of the page on top, or none for the application's name.
  void showPageTitle(const std::string* title);
  // The window's content: the root screen with the payment pages layered above it.
  GtkWidget* pageLayer() const { return pageLayer_; }

 private:
  void createWindow();
  void activate();
  void watchFirstPage(const platform::RootScreenState& state);

  std::string applicationId_;
  std::filesystem::path logoFile_;
  std::unique_ptr<RootScreenView> root_;
  // What arrived before the window existed.
  std::optional<platform::RootScreenState> pendingState_;
  platform::RootScreenActions pendingActions_;
  GObjectPtr<AdwApplication> app_;
  GObjectPtr<GCancellable> cancellable_;  // ends the desktop calls still pending when this goes
  GtkWidget* window_ = nullptr;
  GtkWidget* rootContainer_ = nullptr;
  GtkWidget* pageLayer_ = nullptr;
  std::function<void()> onStarted_;
  Desktop desktop_;
  bool firstPageWatched_ = false;
  unsigned long firstPaintId_ = 0;
  bool activated_ = false;
  int exitCode_ = 0;
  bool held_ = false;
  bool memoryTrimmed_ = false;
};

}  // namespace kv::gtk
