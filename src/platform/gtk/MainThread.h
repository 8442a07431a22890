#pragma once
#include <functional>

namespace kv::gtk {

// Runs `fn` on the GTK main loop (the UI thread), from any thread.
void invokeOnMainThread(std::function<void()> fn);

}  // namespace kv::gtk
