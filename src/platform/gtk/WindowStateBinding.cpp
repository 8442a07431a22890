#include "platform/gtk/WindowStateBinding.h"

#include <gtk/gtk.h>

#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/WindowStateFile.h"

namespace kv::gtk {

namespace {
constexpr Logger kLog{tags::Window};
}

void restoreWindowState(GtkWindow* window, const std::filesystem::path& file) {
  if (file.empty()) return;
  try {
    const auto state = platform::loadWindowState(file);
    if (!state) return;
    gtk_window_set_default_size(window, state->width, state->height);
    if (state->maximized) gtk_window_maximize(window);
  } catch (const std::exception& e) {
    kLog.warn(std::string("Window state ignored: ") + e.what());
  }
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
