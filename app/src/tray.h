// The tray icon and its menu.
#pragma once

#include <string>

#include "shell/shell.h"

namespace vesperia::tray {

// Whether a tray icon is shown (a window hidden to the tray can come back through it).
bool icon_shown(shell::App& app);
// Sets the text of the menu's update item; nothing without a tray.
void set_update_text(shell::App& app, const std::string& text);

}  // namespace vesperia::tray
