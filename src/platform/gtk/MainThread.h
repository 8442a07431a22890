#pragma once
#include <cstdint>
#include <functional>

namespace kv::gtk {

// Runs `fn` on the GTK main loop (the UI thread), from any thread.
void invokeOnMainThread(std::function<void()> fn);

// How many closures have been handed to invokeOnMainThread so far: a change tells that work was
// queued for the UI thread in between.
std::uint64_t mainThreadPosts();

}  // namespace kv::gtk
