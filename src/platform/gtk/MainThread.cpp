/*
 * Counts closures and hands them to GLib's default main context, each as a heap copy freed after
 * its run.
 */
#include "platform/gtk/MainThread.h"

#include <glib.h>

#include <atomic>

namespace kv::gtk {

namespace {
std::atomic<std::uint64_t> posts{0};
}  // namespace

std::uint64_t mainThreadPosts() {
  return posts.load(std::memory_order_acquire);
}

void invokeOnMainThread(std::function<void()> fn) {
  posts.fetch_add(1, std::memory_order_acq_rel);
  auto* job = new std::function<void()>(std::move(fn));
  // If the calling thread already owns the main context, fn runs right here, before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kv::gtk
