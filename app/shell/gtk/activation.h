// Bringing a window forward the way the desktop allows: with the activation token the desktop
// handed over for it (a notification's click, a later launch), through xdg-activation on Wayland
// and the startup-notification time on X11; without one, with the X server's current time.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>

namespace shell::gtk {

// Keeps the token for the next window brought forward within a few seconds; a newer one replaces
// it. Main thread.
void remember_activation_token(std::string token);

// The Wayland token this process was started with (XDG_ACTIVATION_TOKEN) goes to its first window
// and out of the environment, so no program started later reuses it. (GDK takes X11's
// DESKTOP_STARTUP_ID itself.) After the display is open.
void adopt_launch_activation_token();

// The token a launch of this program received from the desktop, to hand to the running instance.
std::string launch_activation_token();

// Shows and raises the window, spending the remembered token. Main thread.
void present_window(GtkWindow* window);

// From now on, notes each time the compositor makes one of this program's windows the active one,
// or gives it the keyboard: the desktop brought it forward. After the display is open.
void watch_brought_forward();
// The desktop brought this program forward otherwise: a later launch handed over its token.
void note_brought_forward();

// Calls `then` once if the desktop brings this program forward within `within` of now, before or
// after; never otherwise. For a click the desktop answers itself, by bringing the program forward
// rather than telling it. Main thread.
void when_brought_forward(std::chrono::milliseconds within, std::function<void()> then);

}  // namespace shell::gtk
