// System-wide key chords in an X11 session: passive grabs on the root window, over a connection
// of the shortcuts' own to $DISPLAY whose events the main loop reads, so any backend (whatever
// its toolkit does with its own connection) offers them alike.
#pragma once

#include <memory>

#include "shell/core/global_shortcut.h"

namespace shell::gtk {

// Call on the main thread. The display is opened at the first registration; when it cannot be,
// every registration fails and says so.
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts();

}  // namespace shell::gtk
