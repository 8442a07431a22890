#pragma once
#include <functional>
#include <string>

#include "platform/Ui.h"

typedef struct _AdwApplication AdwApplication;
typedef struct _GtkWidget GtkWidget;

namespace kv::gtk {

// The application frame: an AdwApplication with one AdwApplicationWindow holding the root
// screen's view. Owns the GTK main loop of the UI thread.
class GtkUi : public platform::Ui {
 public:
  explicit GtkUi(std::string applicationId);
  ~GtkUi() override;

  // Runs the UI loop until the window closes, quit() is called or SIGTERM/SIGINT arrive.
  // `onStarted` runs on the UI thread once the application is registered.
  int run(const char* argv0, std::function<void()> onStarted);

  boost::asio::awaitable<void> showRoot() override;
  void quit(int exitCode) override;

  GtkWidget* rootContainer() const { return rootContainer_; }

 private:
  void createWindow();

  std::string applicationId_;
  AdwApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* rootContainer_ = nullptr;
  std::function<void()> onStarted_;
  int exitCode_ = 0;
  bool held_ = false;
};

}  // namespace kv::gtk
