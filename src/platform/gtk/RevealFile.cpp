/*
 * Asks the session's file manager over D-Bus to show a file selected, and falls back to launching
 * the folder's URI when there is no bus or the call fails. One heap-allocated Reveal is the user
 * data of both asynchronous calls: each callback takes it into a unique_ptr, so it is freed on
 * whichever path ends the chain. Cancellation ends it silently.
 */
#include "platform/gtk/RevealFile.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/LaunchContext.h"

namespace kv::gtk {

namespace {

struct Reveal {
  std::string folderUri;
  GObjectPtr<GCancellable> cancellable;
  std::function<void()> unanswered;
};

bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Takes over `reveal`: the callback frees it, after reporting a launch that failed for a reason
// other than cancellation.
void openFolder(Reveal* reveal) {
  g_autoptr(GAppLaunchContext) context = newLaunchContext();
  g_app_info_launch_default_for_uri_async(
      reveal->folderUri.c_str(), context, reveal->cancellable.get(),
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error) && !cancelled(error) && r->unanswered) {
          r->unanswered();
        }
      },
      reveal);
}

}  // namespace

void revealFile(const std::filesystem::path& file, GCancellable* cancellable, std::function<void()> unanswered) {
  g_autoptr(GFile) target = g_file_new_for_path(file.c_str());
  g_autofree char* uri = g_file_get_uri(target);
  g_autoptr(GFile) folder = g_file_new_for_path(file.parent_path().c_str());
  g_autofree char* folderUri = g_file_get_uri(folder);
  auto* reveal =
      new Reveal{folderUri, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable))), std::move(unanswered)};

  GDBusConnection* bus =
      g_application_get_default() ? g_application_get_dbus_connection(g_application_get_default()) : nullptr;
  if (!bus) {
    openFolder(reveal);
    return;
  }
  const char* uris[] = {uri, nullptr};
  // The 5000 ms limit bounds the wait before the fallback starts.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, reveal->cancellable.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // release() passes ownership on to openFolder; with get(), `r` would free the Reveal while
        // the launch still used it.
        if (!reply && !cancelled(error)) openFolder(r.release());
      },
      reveal);
}

}  // namespace kv::gtk
