#include "shell/RootScreen.h"

#include "shell/AppShell.h"
#include "shell/ShellServicesImpl.h"

namespace kv {

AppShell& mountRootScreen() {
  static ShellServicesImpl services;
  static AppShell* shell = [] {
    // Lives until the process ends, like the window that shows it.
    auto* s = new AppShell(services);
    s->start();
    return s;
  }();
  return *shell;
}

}  // namespace kv
