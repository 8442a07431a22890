#include "platform/gtk/WindowStateBinding.h"

#include <gtk/gtk.h>

#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/WindowStateFile.h"

namespace kv::gtk {

namespace {
constexpr Logger kLog{tags::Window};
// A drag resizes many times a second; the record is written once the size has held this long.
constexpr guint kSettleMs = 400;

struct Binding {
  std::filesystem::path file;
  guint pending = 0;
};

void restore(GtkWindow* window, const std::filesystem::path& file) {
  try {
    const auto state = platform::loadWindowState(file);
    if (!state) return;
    gtk_window_set_default_size(window, state->width, state->height);
    if (state->maximized) gtk_window_maximize(window);
  } catch (const std::exception& e) {
    kLog.warn(std::string("Window state ignored: ") + e.what());
  }
}

gboolean recordSettled(gpointer data) {
  auto* window = GTK_WINDOW(data);
  auto* binding = static_cast<Binding*>(g_object_get_data(G_OBJECT(window), "kv-window-state"));
  binding->pending = 0;
  recordWindowState(window, binding->file);
  return G_SOURCE_REMOVE;
}

void changed(GtkWindow* window, GParamSpec*, Binding* binding) {
  if (binding->pending) g_source_remove(binding->pending);
  binding->pending = g_timeout_add(kSettleMs, recordSettled, window);
}

void unbind(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  if (binding->pending) g_source_remove(binding->pending);
  delete binding;
}
}  // namespace

void bindWindowState(GtkWindow* window, const std::filesystem::path& file) {
  if (file.empty()) return;
  restore(window, file);
  auto* binding = new Binding{file};
  // The binding (and a pending write) ends with the window.
  g_object_set_data_full(G_OBJECT(window), "kv-window-state", binding, unbind);
  // The default size follows the user's resizes while the window is not maximised.
  for (const char* property : {"notify::default-width", "notify::default-height", "notify::maximized"})
    g_signal_connect(window, property, G_CALLBACK(changed), binding);
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow* w, Binding* b) -> gboolean {
                     recordWindowState(w, b->file);
                     return FALSE;
                   }),
                   binding);
}

void recordWindowState(GtkWindow* window, const std::filesystem::path& file) {
  if (file.empty()) return;
  platform::WindowState state;
  // The default size follows the unmaximised size the user gave the window.
  gtk_window_get_default_size(window, &state.width, &state.height);
  state.maximized = gtk_window_is_maximized(window);
  if (state.width <= 0 || state.height <= 0) return;
  try {
    platform::saveWindowState(file, state);
  } catch (const std::exception& e) {
    kLog.error("Failed to save the window state", e);
  }
}

}  // namespace kv::gtk
