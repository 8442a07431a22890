#pragma once
#include <filesystem>
#include <functional>

typedef struct _GCancellable GCancellable;

namespace kv::gtk {

// Shows `file` selected in the file manager; without one, opens its folder. When nothing on the
// desktop takes either, `unanswered` runs (UI thread) so the user can still be told where it is;
// once `cancellable` is cancelled (its owner gone) nothing runs.
void revealFile(const std::filesystem::path& file, GCancellable* cancellable, std::function<void()> unanswered);

}  // namespace kv::gtk
