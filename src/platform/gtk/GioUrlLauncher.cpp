/*
 * Opens addresses with the default application GIO finds for them, and knows which schemes GIO's
 * file layer supports. A launch is checked first, then started through `awaitUi`, and the
 * coroutine resumes with the outcome that the GIO callback passes to `done`.
 */
#include "platform/gtk/GioUrlLauncher.h"

#include <gtk/gtk.h>

#include "logging/Logger.h"
#include "logging/Tags.h"
#include "platform/LaunchRules.h"
#include "platform/gtk/LaunchContext.h"
#include "platform/gtk/UiCompletion.h"

namespace kv::gtk {

namespace {

constexpr Logger kLog{tags::Bridge};

struct Launch {
  std::function<void(bool)> done;
  std::string scheme;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back the object allocated when the launch started, so it is freed after `done` has been
  // called.
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  g_autoptr(GError) error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
  // The address itself may carry tokens: only its scheme is logged.
  if (!ok) kLog.warn("No application opened the " + launch->scheme + ": address: " + error->message);
  launch->done(ok);
}

}  // namespace

GioUrlLauncher::GioUrlLauncher() : cancellable_(g_cancellable_new()) {
  for (const gchar* const* s = g_vfs_get_supported_uri_schemes(g_vfs_get_default()); s && *s; ++s) {
    g_autofree char* lower = g_ascii_strdown(*s, -1);
    vfsSchemes_.insert(lower);
  }
  // Added by hand so that local files count even when the list above is null or leaves them out.
  vfsSchemes_.insert("file");
}

bool GioUrlLauncher::servesFiles(std::string_view scheme) const {
  return vfsSchemes_.contains(scheme);
}

GioUrlLauncher::~GioUrlLauncher() {
  g_cancellable_cancel(cancellable_.get());
}

boost::asio::awaitable<bool> GioUrlLauncher::launch(std::string url, platform::LaunchMode mode) {
  platform::requireLaunchable(url, mode);
  // The launch holds its own reference, so the cancellable outlives this object, whose destructor
  // cancels it. It is a shared_ptr because a std::function needs captures that can be copied.
  std::shared_ptr<GCancellable> cancellable(G_CANCELLABLE(g_object_ref(cancellable_.get())), g_object_unref);
  std::function<void(std::function<void(bool)>)> start = [url = std::move(url),
                                                          cancellable](std::function<void(bool)> done) {
    auto* launch = new Launch{std::move(done), platform::uriScheme(url)};
    g_autoptr(GAppLaunchContext) context = newLaunchContext();
    g_app_info_launch_default_for_uri_async(url.c_str(), context, cancellable.get(), launched, launch);
  };
  const bool ok = co_await awaitUi<bool>(std::move(start));
  co_return ok;
}

}  // namespace kv::gtk
