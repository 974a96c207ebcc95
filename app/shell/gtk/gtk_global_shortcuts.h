// System-wide key chords: passive key grabs on the X11 root window, or the desktop portal's
// GlobalShortcuts interface in a Wayland session.
#pragma once

#include <memory>

#include "shell/core/global_shortcut.h"

namespace shell::gtk {

std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

// The X keysym name of a KeyboardEvent code ("KeyA" → "a", "PageUp" → "Prior"); empty if none.
std::string keysym_name(const std::string& code);

}  // namespace shell::gtk
