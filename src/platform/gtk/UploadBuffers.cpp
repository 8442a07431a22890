#include "platform/gtk/UploadBuffers.h"

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace kv::gtk {

void releaseIdleUploadBuffers(GtkWidget* onScreen) {
  GdkDisplay* display = gtk_widget_get_display(onScreen);
  GtkNative* native = gtk_widget_get_native(onScreen);
  if (!GDK_IS_X11_DISPLAY(display) || !native) return;
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!GDK_IS_X11_SURFACE(surface)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // cairo frees a pool only after the server has said it is done with it.
  XSync(x, False);
  Screen* screen = gdk_x11_display_get_xscreen(display);
  // Asking cairo for a shared-memory image first frees its idle pools; the image, never used,
  // goes back at once with the pool it took.
  cairo_surface_t* target =
      cairo_xlib_surface_create(x, gdk_x11_surface_get_xid(surface), DefaultVisualOfScreen(screen), 1, 1);
  cairo_surface_t* probe = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_surface_destroy(probe);
  cairo_surface_destroy(target);
}

}  // namespace kv::gtk
