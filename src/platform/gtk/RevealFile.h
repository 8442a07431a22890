#pragma once
#include <filesystem>
#include <functional>

namespace kv::gtk {

// Shows `file` selected in the file manager; without one, opens its folder. When nothing on the
// desktop takes either, `unanswered` runs (UI thread) so the user can still be told where it is.
void revealFile(const std::filesystem::path& file, std::function<void()> unanswered);

}  // namespace kv::gtk
