// System-wide key chords through the desktop's own services on the session bus: KDE Plasma's
// kglobalaccel and the desktop portal's GlobalShortcuts interface. Any Linux backend offers them
// in a Wayland session, where key grabs see only keys meant for the program's own windows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/api/result.h"
#include "shell/core/global_shortcut.h"

namespace shell::gtk {

// Through the portal's GlobalShortcuts interface, which asks the user.
std::unique_ptr<GlobalShortcuts> make_portal_shortcuts();

// Through kglobalaccel: `identifier` names the program's entry among the desktop's shortcuts,
// `product_name` shows there.
std::unique_ptr<GlobalShortcuts> make_kde_shortcuts(const std::string& identifier,
                                                    const std::string& product_name);

// Whether the session's desktop is KDE Plasma (XDG_CURRENT_DESKTOP).
bool plasma_session();

// The X keysym name of a KeyboardEvent code ("KeyA" → "a", "PageUp" → "Prior"), which the portal's
// triggers name keys by too; empty if none.
std::string keysym_name(const std::string& code);

// Hands the outcome to `done` on the main thread, where the app expects every answer.
void answer_on_main(std::function<void(const Status&)> done, Status status);

}  // namespace shell::gtk
