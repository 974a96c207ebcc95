// The X11 calls of the tray, kept apart from the shell's types
// (Xlib's macros Status, None, Bool... clash with C++ names).
#pragma once

namespace shell::gtk::x11 {

// Whether the display is an X11 one.
bool display_is_x11();
// Whether an XEmbed system tray manages the default screen.
bool xembed_tray_present();

}  // namespace shell::gtk::x11
