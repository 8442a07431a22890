#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <string>

#include "core/Clock.h"
#include "platform/RootScreen.h"

namespace kv::platform {

// Where a "Share logs" control sits; each placement has its own busy state.
enum class ShareLogsSite { overlay, errorScreen };

// What the root screen's controls do. The front end calls these on its UI thread; the screen
// model carries them to the core loop.
struct RootScreenActions {
  std::function<void()> retry;
  std::function<void(ShareLogsSite)> shareLogs;
};

// The application frame of the front end. Called from the core loop.
class Ui {
 public:
  virtual ~Ui() = default;
  // Shows the themed application root with the root screen as its home page; completes once the
  // window is on screen.
  virtual boost::asio::awaitable<void> showRoot() = 0;
  // Ends the UI loop; the process then exits with `exitCode`.
  virtual void quit(int exitCode) = 0;

  // Draws the root screen from a snapshot of its models; called after every state update.
  virtual void renderRoot(RootScreenState state) = 0;
  virtual void setRootActions(RootScreenActions actions) = 0;
  // A transient message at the bottom of the screen.
  virtual void showToast(std::string text, Duration duration) = 0;
  // Shows `file` selected in the file manager (or at least its folder).
  virtual void showInFileManager(std::filesystem::path file) = 0;
};

}  // namespace kv::platform
