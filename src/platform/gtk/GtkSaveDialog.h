#pragma once
#include "platform/SaveDialog.h"

namespace kv::gtk {

// The save dialog as a GtkFileChooserNative, which goes through the desktop portal where one runs
// and is modal to the application's active window.
class GtkSaveDialog : public platform::SaveDialog {
 public:
  boost::asio::awaitable<std::optional<std::filesystem::path>> chooseSavePath(
      std::string fileName, std::vector<platform::FileFilter> filters) override;
};

}  // namespace kv::gtk
