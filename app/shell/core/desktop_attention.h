// How the desktop shows a window's request for attention.
#pragma once

#include <string_view>

namespace shell {

// Whether the desktop shows a window's urgency as a banner of its own ("… is ready"), which GNOME
// Shell keeps in front of the app's notifications, a call's "Aceptar" and "Rechazar" among them,
// until the window is focused. `current_desktops` is XDG_CURRENT_DESKTOP's value.
bool urgency_shows_as_banner(std::string_view current_desktops);

// Whether this session's desktop does, said once in the log when it does: the backends then leave
// the attention to the notification, as on Wayland.
bool urgency_left_to_notifications();

}  // namespace shell
