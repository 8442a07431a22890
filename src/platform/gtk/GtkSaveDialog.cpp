/*
 * Asks the user for a save path and hands the answer to the awaiting coroutine, empty when nothing
 * usable was chosen. The request crosses threads twice: it goes to the UI thread, where the native
 * dialog opens, and the response handler sends the outcome back to the coroutine's own executor.
 */
#include "platform/gtk/GtkSaveDialog.h"

#include <gtk/gtk.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>

#include "core/Runtime.h"

namespace kv::gtk {
namespace {

namespace asio = boost::asio;
using Result = std::optional<std::filesystem::path>;
using Done = std::function<void(Result)>;

// Ends the dialog `show` handed its reference to.
void onResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  // Takes back the callback allocated in show(), so it is freed when this handler returns.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  Result chosen;
  {
    g_autoptr(GtkNativeDialog) owned = dialog;
    if (response == GTK_RESPONSE_ACCEPT) {
      g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
      // A chosen file that has no local path gives null here and ends like a cancel: `chosen`
      // stays empty.
      g_autofree char* path = file ? g_file_get_path(file) : nullptr;
      if (path) chosen = std::filesystem::path(path);
    }
    // Destroying does not release the reference from creation; `owned` does that at the closing
    // brace, before `done` runs.
    gtk_native_dialog_destroy(dialog);
  }
  (*done)(std::move(chosen));
}

// On the UI thread: shows the dialog; `done` runs once with the outcome.
void show(const std::string& fileName, const std::vector<platform::FileFilter>& filters, Done done) {
  GtkWindow* parent = nullptr;
  if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
    parent = gtk_application_get_active_window(GTK_APPLICATION(app));
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new("Save file", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The proposed name is handed over as data; the dialog never interprets it.
  gtk_file_chooser_set_current_name(chooser, fileName.c_str());
  for (const auto& entry : filters) {
    g_autoptr(GtkFileFilter) filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    gtk_file_filter_add_pattern(filter, entry.pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  g_signal_connect(native, "response", G_CALLBACK(onResponse), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

asio::awaitable<Result> GtkSaveDialog::chooseSavePath(std::string fileName, std::vector<platform::FileFilter> filters) {
  auto initiation = [fileName = std::move(fileName), filters = std::move(filters)](auto handler) mutable {
    // Done is a std::function and needs a copyable target, while a coroutine's handler can only be
    // moved, so it is held through a shared pointer.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto executor = asio::get_associated_executor(*shared);
    Done done = [shared, executor](Result chosen) {
      // Posting resumes the coroutine on its own executor instead of inside the dialog's signal
      // handler on the UI thread.
      asio::post(executor, [shared, chosen = std::move(chosen)]() mutable { (*shared)(std::move(chosen)); });
    };
    Runtime::instance().postToUi([fileName = std::move(fileName), filters = std::move(filters),
                                  done = std::move(done)]() mutable { show(fileName, filters, std::move(done)); });
  };
  Result chosen = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(std::move(initiation),
                                                                                             asio::use_awaitable);
  co_return chosen;
}

}  // namespace kv::gtk
