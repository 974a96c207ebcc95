// Bringing a window forward the way the desktop allows: with the activation token the desktop
// handed over for it (a notification's click, a later launch), through xdg-activation on Wayland
// and the startup-notification time on X11; without one, with the X server's current time.
#pragma once

#include <gtk/gtk.h>

#include "shell/linux/activation.h"

namespace shell::gtk {

// The Wayland token this process was started with (XDG_ACTIVATION_TOKEN) goes to its first window
// and out of the environment, so no program started later reuses it. (GDK takes X11's
// DESKTOP_STARTUP_ID itself.) After the display is open.
void adopt_launch_activation_token();

// Shows and raises the window, spending the remembered token. Main thread.
void present_window(GtkWindow* window);

// From now on, notes each time the compositor makes one of this program's windows the active one,
// or gives it the keyboard: the desktop brought it forward. After the display is open.
void watch_brought_forward();

}  // namespace shell::gtk
