#include "platform/gtk/GtkUi.h"

#include <adwaita.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "core/Runtime.h"
#include "platform/gtk/MainThread.h"
#include "platform/gtk/theme/Theme.h"

namespace kv::gtk {

GtkUi::GtkUi(std::string applicationId) : applicationId_(std::move(applicationId)) {}

GtkUi::~GtkUi() {
  if (app_) g_object_unref(app_);
}

int GtkUi::run(const char* argv0, std::function<void()> onStarted) {
  onStarted_ = std::move(onStarted);
  // One instance per data folder is the web engine's business, not the application's.
  app_ = adw_application_new(applicationId_.c_str(), G_APPLICATION_NON_UNIQUE);
  Runtime::instance().setUiPoster([](std::function<void()> fn) { invokeOnMainThread(std::move(fn)); });

  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* ui = static_cast<GtkUi*>(self);
                     installTheme();
                     // Keep the application alive until the start-up sequence shows the window.
                     g_application_hold(G_APPLICATION(ui->app_));
                     ui->held_ = true;
                     if (ui->onStarted_) ui->onStarted_();
                   }),
                   this);

  auto onSignal = +[](gpointer self) -> gboolean {
    static_cast<GtkUi*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  };
  const guint termSource = g_unix_signal_add(SIGTERM, onSignal, this);
  const guint intSource = g_unix_signal_add(SIGINT, onSignal, this);

  char* argv[] = {const_cast<char*>(argv0), nullptr};
  const int status = g_application_run(G_APPLICATION(app_), 1, argv);

  g_source_remove(termSource);
  g_source_remove(intSource);
  return status != 0 ? status : exitCode_;
}

void GtkUi::createWindow() {
  window_ = adw_application_window_new(GTK_APPLICATION(app_));
  gtk_window_set_title(GTK_WINDOW(window_), "");
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
  rootContainer_ = gtk_overlay_new();
  gtk_widget_add_css_class(rootContainer_, "kv-root");
  gtk_widget_set_hexpand(rootContainer_, TRUE);
  gtk_widget_set_vexpand(rootContainer_, TRUE);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), rootContainer_);
  gtk_window_present(GTK_WINDOW(window_));
  if (held_) {
    g_application_release(G_APPLICATION(app_));
    held_ = false;
  }
}

boost::asio::awaitable<void> GtkUi::showRoot() {
  co_await Runtime::instance().onUi([this] {
    if (!window_) createWindow();
  });
}

void GtkUi::quit(int exitCode) {
  invokeOnMainThread([this, exitCode] {
    exitCode_ = exitCode;
    if (app_) g_application_quit(G_APPLICATION(app_));
  });
}

}  // namespace kv::gtk
