#pragma once
#include <set>
#include <string>

#include "platform/HostChannels.h"
#include "platform/gtk/GObjectPtr.h"

struct _GCancellable;

namespace kv::gtk {

class GtkUi;

// The native channels on the GTK window and application: "window_channel" "setFullscreen"
// switches the window's full-screen state and answers whether it changed as asked;
// "wakelock_channel" holds or releases one idle inhibition of the application, asked of the
// session manager or else the desktop portal without blocking the UI thread, within a time limit.
class GtkHostChannels : public platform::HostChannels {
 public:
  explicit GtkHostChannels(GtkUi& ui);
  // Ends the full-screen waits still open (UI thread).
  ~GtkHostChannels() override;

  boost::asio::awaitable<platform::ChannelResult> invoke(const std::string& channel, const std::string& method,
                                                         nlohmann::json arguments) override;

  struct SwitchWait;
  struct InhibitCall;

 private:
  boost::asio::awaitable<platform::ChannelResult> setFullscreen(bool enable);
  boost::asio::awaitable<platform::ChannelResult> setWakelock(bool enable);

  GtkUi& ui_;
  // UI thread only.
  unsigned inhibitCookie_ = 0;  // held from the session manager
  std::string inhibitHandle_;   // or held from the portal
  InhibitCall* pendingInhibit_ = nullptr;
  std::set<InhibitCall*> inhibitCalls_;  // asked and not yet answered, the timed-out ones included
  GObjectPtr<_GCancellable> cancellable_;
  std::set<SwitchWait*> waits_;
};

}  // namespace kv::gtk
