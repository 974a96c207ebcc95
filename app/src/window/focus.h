// The keyboard's way around the main window: F6 between the site and the title bar, Tab and
// Shift+Tab from the title bar page's buttons on to the caption buttons and round again, Escape
// back to the site.
#pragma once

#include <string>

#include "shell/api/shell.h"

namespace vesperia::focus {

// F6 and Shift+F6 on the main window: from the title bar (page or caption buttons) to the site,
// from anywhere else to the title bar page's first button; nothing while the page is full screen.
void cycle(shell::App& app);
// The title bar page's keyboard reports: Tab past its last button ("keyboard-next"), Shift+Tab
// before its first ("keyboard-previous"), Escape ("keyboard-leave"). False for any other action.
bool on_titlebar_key(shell::App& app, const std::string& action);
// The keyboard leaving the caption buttons.
void on_caption_exit(shell::App& app, shell::FocusExit exit);
// Takes F6 on the main window.
void install(shell::App& app, shell::Window& main);

}  // namespace vesperia::focus
