#pragma once
#include <filesystem>

typedef struct _GtkWindow GtkWindow;

namespace kv::gtk {

// Gives a new window the size and maximised state of the record in `file` (a missing record keeps
// the window's default, an unreadable one is logged and ignored), then keeps the record current:
// written once a resize or (un)maximise has settled, and when the window closes, so that a start
// after a crash or a kill still finds the last size.
void bindWindowState(GtkWindow* window, const std::filesystem::path& file);

// Records the window's unmaximised size and whether it is maximised; failures are logged.
void recordWindowState(GtkWindow* window, const std::filesystem::path& file);

}  // namespace kv::gtk
