#include "platform/gtk/RevealFile.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace kv::gtk {

namespace {

struct Reveal {
  std::string folderUri;
  std::function<void()> unanswered;
};

void openFolder(Reveal* reveal) {
  g_app_info_launch_default_for_uri_async(
      reveal->folderUri.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error) && r->unanswered) r->unanswered();
      },
      reveal);
}

}  // namespace

void revealFile(const std::filesystem::path& file, std::function<void()> unanswered) {
  g_autoptr(GFile) target = g_file_new_for_path(file.c_str());
  g_autofree char* uri = g_file_get_uri(target);
  g_autoptr(GFile) folder = g_file_new_for_path(file.parent_path().c_str());
  g_autofree char* folderUri = g_file_get_uri(folder);
  auto* reveal = new Reveal{folderUri, std::move(unanswered)};

  GDBusConnection* bus =
      g_application_get_default() ? g_application_get_dbus_connection(g_application_get_default()) : nullptr;
  if (!bus) {
    openFolder(reveal);
    return;
  }
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reveal*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          delete r;
        } else {
          openFolder(r);
        }
      },
      reveal);
}

}  // namespace kv::gtk
