#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

// One entry of a file dialog's type list: its label and the glob pattern it selects.
struct FileFilter {
  std::string name;
  std::string pattern;
};

// The desktop's save-file dialog. Called from the core loop.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Asks the user where to save, proposing `fileName` (data only, never interpreted) and offering
  // `filters` in order. Gives the chosen path, or nothing when the user cancels.
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> chooseSavePath(
      std::string fileName, std::vector<FileFilter> filters) = 0;
};

}  // namespace kv::platform
