#pragma once

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace kv::gtk {

// A context for launching a desktop program from the UI thread: the display's, with the session's
// values of the variables this process set for itself alone. The caller owns it.
GAppLaunchContext* newLaunchContext();

}  // namespace kv::gtk
