// Which system-wide key chords service a Linux backend takes: passive key grabs on the X11 root
// window; in a Wayland session, KDE's global-shortcut service on Plasma and the desktop portal's
// GlobalShortcuts interface elsewhere.
#pragma once

#include <memory>
#include <string>

#include "shell/core/global_shortcut.h"

namespace shell::gtk {

// `drawn_on_x11`: the backend's windows are on an X11 display (natively or through XWayland).
// `identifier` names the program's entry among the desktop's shortcuts, `product_name` shows there.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts(bool drawn_on_x11,
                                                       const std::string& identifier,
                                                       const std::string& product_name);

}  // namespace shell::gtk
