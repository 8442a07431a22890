#pragma once

typedef struct _GtkWidget GtkWidget;

namespace kv::gtk {

// The cairo renderer on X11 sends each large frame to the X server through a shared-memory pool
// eight times the frame's size, and frees an idle pool only when it next draws. A full-window
// frame followed by no other (the loading overlay's last one) would keep a window's worth of
// pages mapped for the life of the process. Once the server has taken every frame, this frees the
// idle pools; elsewhere it does nothing. UI thread only.
void releaseIdleUploadBuffers(GtkWidget* onScreen);

}  // namespace kv::gtk
