// System-wide key chords: passive key grabs on the X11 root window; in a Wayland session, KDE's
// global-shortcut service on Plasma and the desktop portal's GlobalShortcuts interface elsewhere.
#pragma once

#include <memory>

#include "../global_shortcut.h"

namespace shell::gtk {

// `identifier` names the program's entry among the desktop's shortcuts, `product_name` shows there.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(const std::string& identifier,
                                                       const std::string& product_name);

// The X keysym name of a KeyboardEvent code ("KeyA" → "a", "PageUp" → "Prior"); empty if none.
std::string keysym_name(const std::string& code);

}  // namespace shell::gtk
