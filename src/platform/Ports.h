#pragma once
#include "platform/HostChannels.h"
#include "platform/Notifications.h"
#include "platform/Paths.h"
#include "platform/PaymentPages.h"
#include "platform/Processes.h"
#include "platform/PushService.h"
#include "platform/SaveDialog.h"
#include "platform/System.h"
#include "platform/Ui.h"
#include "platform/UrlLauncher.h"
#include "platform/WebEngine.h"
#include "platform/WebView.h"

namespace kv::platform {

// The process's port implementations, installed by main() (or by a test) before services start.
// A port left empty is one this program does not have (kvctl has no Ui).
struct Ports {
  Paths* paths = nullptr;
  System* system = nullptr;
  Ui* ui = nullptr;
  WebEngine* webEngine = nullptr;
  WebViews* webViews = nullptr;
  HostChannels* hostChannels = nullptr;
  UrlLauncher* urlLauncher = nullptr;
  PaymentPages* paymentPages = nullptr;
  SaveDialog* saveDialog = nullptr;
  Processes* processes = nullptr;
  Notifications* notifications = nullptr;
  PushService* pushService = nullptr;
};

Ports& ports();

// The port or a StateError naming it.
Paths& paths();
System& system();
Ui& ui();
UrlLauncher& urlLauncher();
PaymentPages& paymentPages();
SaveDialog& saveDialog();
Processes& processes();
Notifications& notifications();
PushService& pushService();

}  // namespace kv::platform
