#pragma once
#include <functional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;

namespace kv::gtk {

// The leave dialog over `parent`'s window. `answer` runs once on the UI thread: true for "Leave";
// false for "Stay", a dismissal, or `cancellable` being cancelled (the page went away).
void showLeaveDialog(GtkWidget* parent, GCancellable* cancellable, std::function<void(bool)> answer);

}  // namespace kv::gtk
