// The few X11-specific calls, kept apart: Xlib's macros (Status, None...) clash with C++ names.
#pragma once

#include <gdk/gdk.h>

namespace shell::gtk {

// The X server's current time for `window`, for focus requests the window manager will honour;
// GDK_CURRENT_TIME when the window is not an X11 one.
guint32 x11_server_time(GdkWindow* window);

}  // namespace shell::gtk
