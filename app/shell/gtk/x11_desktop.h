// The X11 calls of the tray and of the global shortcuts, kept apart from the shell's types
// (Xlib's macros Status, None, Bool... clash with C++ names).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace shell::gtk::x11 {

// Whether the display is an X11 one.
bool display_is_x11();
// Whether an XEmbed system tray manages the default screen.
bool xembed_tray_present();

// Modifier bits as global_shortcut.h numbers them.
struct KeyGrab {
  unsigned keycode = 0;
  unsigned modifiers = 0;  // X modifier mask, lock modifiers excluded
};

// Grabs the key named by an X keysym ("F8", "a", "XF86AudioPlay") with the modifiers on the root
// window, for every combination of Num Lock, Caps Lock and Scroll Lock. On failure nothing stays
// grabbed and the text says why.
std::string grab_key(const std::string& keysym, unsigned shell_modifiers, KeyGrab& grab);
void ungrab_key(const KeyGrab& grab);

// Reports each press and release of a grabbed key once, however long it auto-repeats. The
// callback gets the grab it matched and whether the key went down.
void watch_grabbed_keys(std::function<void(const KeyGrab&, bool pressed)> on_key,
                        std::function<std::vector<KeyGrab>()> grabs);

}  // namespace shell::gtk::x11
