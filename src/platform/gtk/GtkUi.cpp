/*
 * Runs the GTK application from start to exit and shows the root screen in its window. run()
 * registers the application, the first activation installs the theme and calls `onStarted`, and
 * showRoot() then builds and presents the window. State and actions that arrive earlier are kept
 * and given to the view when it is created. Methods that use invokeOnMainThread hand their work to
 * the main thread, while the title and web view methods touch widgets directly and must already be
 * called there.
 */
#include "platform/gtk/GtkUi.h"

#include <adwaita.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <utility>

#include "core/BuildConfig.h"
#include "core/Runtime.h"
#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/gtk/AccessibleNames.h"
#include "platform/gtk/MainThread.h"
#include "platform/gtk/RevealFile.h"
#include "platform/gtk/RootScreenView.h"
#include "platform/gtk/WindowStateBinding.h"
#include "platform/gtk/theme/Theme.h"

namespace kv::gtk {

namespace {
constexpr Logger kLog{tags::Window};
constexpr Logger kShareLog{tags::AppShell};
}  // namespace

GtkUi::GtkUi(std::string applicationId, std::filesystem::path logoFile)
    : applicationId_(std::move(applicationId)), logoFile_(std::move(logoFile)), cancellable_(g_cancellable_new()) {}

GtkUi::~GtkUi() {
  g_cancellable_cancel(cancellable_.get());
  // The id is non-zero only while the first-paint handler is still connected; that handler holds a
  // raw `this`, so it must not outlive the object.
  if (firstPaintId_ && window_) {
    if (GdkFrameClock* c = gtk_widget_get_frame_clock(window_)) g_signal_handler_disconnect(c, firstPaintId_);
  }
  // GObject would otherwise write null into this freed object when the window is finalized later.
  if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  // Reset by hand because members are destroyed in reverse order of declaration, which would drop
  // the application before the view.
  root_.reset();
  app_.reset();
}

bool GtkUi::openDisplay() {
  return gtk_init_check();
}

int GtkUi::run(const char* argv0, std::function<void()> onStarted) {
  onStarted_ = std::move(onStarted);
  // Unique on the session bus: a second start activates this instance and exits.
  app_.reset(adw_application_new(applicationId_.c_str(),
                                 desktop_.service ? G_APPLICATION_IS_SERVICE : G_APPLICATION_DEFAULT_FLAGS));
  Runtime::instance().setUiPoster([](std::function<void()> fn) { invokeOnMainThread(std::move(fn)); });

  g_signal_connect_swapped(app_.get(), "startup", G_CALLBACK(+[](GtkUi* ui) {
                             if (ui->desktop_.onRegistered) ui->desktop_.onRegistered(G_APPLICATION(ui->app_.get()));
                           }),
                           this);
  g_signal_connect_swapped(app_.get(), "activate", G_CALLBACK(+[](GtkUi* ui) { ui->activate(); }), this);
  g_signal_connect_swapped(app_.get(), "shutdown", G_CALLBACK(+[](GtkUi* ui) {
                             if (ui->window_) recordWindowState(GTK_WINDOW(ui->window_), ui->desktop_.windowStateFile);
                           }),
                           this);

  auto onSignal = +[](gpointer self) -> gboolean {
    static_cast<GtkUi*>(self)->quit(0);
    // Keeps the source installed, so the g_source_remove calls after the loop still find it.
    return G_SOURCE_CONTINUE;
  };
  const guint termSource = g_unix_signal_add(SIGTERM, onSignal, this);
  const guint intSource = g_unix_signal_add(SIGINT, onSignal, this);

  // Only the program name is passed on, so GApplication does not parse the process's own
  // arguments.
  char* argv[] = {const_cast<char*>(argv0), nullptr};
  const int status = g_application_run(G_APPLICATION(app_.get()), 1, argv);

  g_source_remove(termSource);
  g_source_remove(intSource);
  // A failure of the loop itself wins over the code given to quit(): status 0 after quit(3)
  // returns 3, status 1 returns 1.
  return status != 0 ? status : exitCode_;
}

void GtkUi::activate() {
  if (activated_) {
    // Another start of the same application: it exits, this window comes forward.
    kLog.info("Another start presented the running window");
    // Null when the second activation comes before showRoot() has built the window; there is
    // nothing to present yet.
    if (window_) gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  activated_ = true;
  kLog.debug("Application registered");
  installTheme();
  if (!desktop_.iconName.empty()) gtk_window_set_default_icon_name(desktop_.iconName.c_str());
  // Keep the application alive until the start-up sequence shows the window.
  g_application_hold(G_APPLICATION(app_.get()));
  // Remembers the hold so that createWindow() releases it exactly once; without the hold, an
  // application with no window would leave its main loop.
  held_ = true;
  if (onStarted_) onStarted_();
}

void GtkUi::createWindow() {
  window_ = adw_application_window_new(GTK_APPLICATION(app_.get()));
  gtk_widget_add_css_class(window_, "kv-main");
  gtk_window_set_title(GTK_WINDOW(window_), build::kApplicationName);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
  bindWindowState(GTK_WINDOW(window_), desktop_.windowStateFile);
  // The pointer clears itself once the window is gone.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  root_ = std::make_unique<RootScreenView>(logoFile_);
  // Replays what was set before the view existed, so the first frame already shows the latest
  // state.
  root_->setActions(pendingActions_);
  if (pendingState_) root_->render(*pendingState_);
  rootContainer_ = root_->widget();
  gtk_widget_add_css_class(rootContainer_, "kv-root");
  gtk_widget_set_hexpand(rootContainer_, TRUE);
  gtk_widget_set_vexpand(rootContainer_, TRUE);
  pageLayer_ = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(pageLayer_), rootContainer_);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), pageLayer_);
  // For the tests of the rendering fallback: a start that ends before its first frame.
  if (g_getenv("KVSHELL_TEST_ABORT_BEFORE_FIRST_FRAME")) std::abort();
  quietLayoutWidgets(window_);
  gtk_window_present(GTK_WINDOW(window_));
  kLog.debug("Window presented");
  // From here the window keeps the application running, and closing it lets the loop end.
  if (held_) {
    g_application_release(G_APPLICATION(app_.get()));
    held_ = false;
  }
}

boost::asio::awaitable<void> GtkUi::showRoot() {
  co_await Runtime::instance().onUi([this] {
    if (!window_) createWindow();
  });
}

void GtkUi::renderRoot(platform::RootScreenState state) {
  invokeOnMainThread([this, state = std::move(state)] {
    if (!memoryTrimmed_ && state.overlay && state.overlay->finishing) {
      // The first page is ready: what the start allocated and freed goes back to the system.
      memoryTrimmed_ = true;
      // Trimming walks the whole heap, so it runs on a worker instead of delaying the UI thread's
      // next frame.
      boost::asio::post(Runtime::instance().workers(), [] { malloc_trim(0); });
    }
    if (root_) {
      root_->render(state);
      watchFirstPage(state);
    } else {
      // Only the latest state is kept; earlier ones are overwritten, not queued.
      pendingState_ = state;
    }
  });
}

void GtkUi::watchFirstPage(const platform::RootScreenState& state) {
  // Called after each render until the page is shown with no overlay. The flag is set only once a
  // frame clock exists, so a render before the window is realized leaves the watch to a later one.
  if (firstPageWatched_ || !state.webViewShown || state.overlay || !window_ || !desktop_.onFirstPageShown) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  if (!clock) return;
  firstPageWatched_ = true;
  firstPaintId_ = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](GtkUi* ui) {
                                             GdkFrameClock* c = gtk_widget_get_frame_clock(ui->window_);
                                             // Disconnecting makes this a one-shot, and zeroing
                                             // the id stops the destructor from disconnecting the
                                             // same handler again.
                                             if (c) g_signal_handler_disconnect(c, std::exchange(ui->firstPaintId_, 0));
                                             ui->desktop_.onFirstPageShown();
                                           }),
                                           this);
  // Asks for a frame even if nothing else changed; without one, "after-paint" might not come.
  gtk_widget_queue_draw(window_);
}

void GtkUi::setRootActions(platform::RootScreenActions actions) {
  invokeOnMainThread([this, actions = std::move(actions)] {
    // Stored even when the view exists, unlike the pending state, so a view created later gets the
    // current actions.
    pendingActions_ = actions;
    if (root_) root_->setActions(actions);
  });
}

void GtkUi::showToast(std::string text, Duration duration) {
  // Fractions are cut, not rounded: 2.9 seconds becomes 2, and anything under one second becomes
  // 0.
  const int seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  invokeOnMainThread([this, text = std::move(text), seconds] {
    // A toast asked for before the view exists is dropped, not kept for later.
    if (root_) root_->toast(text, seconds);
  });
}

void GtkUi::showInFileManager(std::filesystem::path file) {
  invokeOnMainThread([this, file = std::move(file)] {
    revealFile(file, cancellable_.get(), [this, file] {
      // Nothing on this desktop shows files: say where the archive is and offer its path.
      kShareLog.info("No file manager answered; logs archive at " + file.string());
      if (root_) root_->toastWithCopy("Logs saved to " + file.string(), "Copy path", file.string());
    });
  });
}

void GtkUi::showPageTitle(const std::string* title) {
  // A null `title` restores the application's name, while an empty string is set as it is.
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title ? title->c_str() : build::kApplicationName);
}

void GtkUi::attachWebView(GtkWidget* view) {
  if (root_) root_->attachWebView(view);
}

void GtkUi::detachWebView(GtkWidget* view) {
  if (root_) root_->detachWebView(view);
}

void GtkUi::quit(int exitCode) {
  invokeOnMainThread([this, exitCode] {
    // Stored before the loop is told to stop, because run() reads it as soon as the loop returns.
    exitCode_ = exitCode;
    if (app_) g_application_quit(G_APPLICATION(app_.get()));
  });
}

}  // namespace kv::gtk
