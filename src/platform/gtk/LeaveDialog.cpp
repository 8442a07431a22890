/*
 * Asks in a modal dialog whether to leave the page and passes one yes or no to the caller. A
 * Pending record attached to the dialog holds the answer callback; a button press, the
 * cancellation and the dialog's end all go through its finish, and the first to arrive decides.
 * Cancellation answers at once but destroys the window later from an idle callback, and the record
 * is freed together with the dialog.
 */
#include "platform/gtk/LeaveDialog.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <memory>
#include <string_view>
#include <utility>

#include "platform/gtk/AccessibleNames.h"
#include "platform/gtk/GObjectPtr.h"

namespace kv::gtk {

namespace {

constexpr const char* kHeading = "Leave payment?";

struct Pending {
  std::function<void(bool)> answer;
  GtkWidget* dialog = nullptr;
  GObjectPtr<GCancellable> cancellable;
  gulong cancelHandler = 0;

  // Empties answer before calling it, so a second or nested call finds nothing to run. After
  // "leave" has given true, the finish(false) in release therefore does nothing.
  void finish(bool leave) {
    if (auto a = std::exchange(answer, nullptr)) a(leave);
  }
};

// Runs when the dialog drops its data. An answer still pending becomes false, and the cancel
// handler is disconnected before the record it points to is freed.
void release(gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  p->finish(false);
  if (p->cancelHandler) g_cancellable_disconnect(p->cancellable.get(), p->cancelHandler);
}

}  // namespace

void showLeaveDialog(GtkWidget* parent, GCancellable* cancellable, std::function<void(bool)> answer) {
  // Connecting to an already cancelled object would run the handler at once, so this case is
  // answered before a dialog exists.
  if (g_cancellable_is_cancelled(cancellable)) {
    answer(false);
    return;
  }
  GtkWidget* dialog = adw_message_dialog_new(GTK_WINDOW(gtk_widget_get_root(parent)), kHeading,
                                             "Going back now may cancel your payment in progress. Do you really "
                                             "want to leave this page?");
  adw_message_dialog_add_responses(ADW_MESSAGE_DIALOG(dialog), "stay", "Stay", "leave", "Leave", nullptr);
  adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(dialog), "leave", ADW_RESPONSE_SUGGESTED);
  adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "stay");
  // Escape or closing the window counts as "stay", which finish receives as false.
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "stay");
  GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
  hideFromAssistiveTech(icon);
  adw_message_dialog_set_extra_child(ADW_MESSAGE_DIALOG(dialog), icon);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Named for assistive technology (and found by tests) although no title bar shows it.
  gtk_window_set_title(GTK_WINDOW(dialog), kHeading);
  quietLayoutWidgets(dialog);

  // Holds its own reference to cancellable, since release needs it for the disconnect even if the
  // caller has let go.
  auto* pending =
      new Pending{std::move(answer), dialog, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable))), 0};
  g_object_set_data_full(G_OBJECT(dialog), "kv-pending", pending, release);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                     static_cast<Pending*>(data)->finish(std::string_view(response) == "leave");
                   }),
                   pending);
  // The page going away closes its dialog; the answer is then "stay".
  pending->cancelHandler = g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                                   auto* p = static_cast<Pending*>(data);
                                                   p->finish(false);
                                                   // Not from inside the cancellation: destroying disconnects this
                                                   // handler, which would wait for itself.
                                                   g_idle_add_full(
                                                       G_PRIORITY_DEFAULT,
                                                       +[](gpointer w) -> gboolean {
                                                         gtk_window_destroy(GTK_WINDOW(w));
                                                         return G_SOURCE_REMOVE;
                                                       },
                                                       g_object_ref(p->dialog), g_object_unref);
                                                 }),
                                                 pending, nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace kv::gtk
