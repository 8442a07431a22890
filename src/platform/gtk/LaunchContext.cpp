/*
 * Picks the default display's launch context, or a plain one when there is no display, then sets
 * each session variable in it, or unsets the variable if it has no value.
 */
#include "platform/gtk/LaunchContext.h"

#include <gtk/gtk.h>

#include "platform/LaunchEnvironment.h"

namespace kv::gtk {

GAppLaunchContext* newLaunchContext() {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context =
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
  for (const auto& v : platform::sessionVariables()) {
    if (v.value) {
      g_app_launch_context_setenv(context, v.name.c_str(), v.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, v.name.c_str());
    }
  }
  return context;
}

}  // namespace kv::gtk
