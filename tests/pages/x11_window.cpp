// Kept apart: Xlib's macros (None, Bool, Status) must not meet the test code.
#include <gdk/gdkx.h>

#include "page_host.h"

namespace pages {

unsigned long x11_window_id(GtkWidget* toplevel) {
  auto* window = gtk_widget_get_window(toplevel);
  return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

}  // namespace pages
