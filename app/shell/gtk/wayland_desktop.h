// The Wayland-specific calls, kept apart like the X11 ones: everything here is a no-op unless GDK
// opened a Wayland display.
#pragma once

#include <string>

#include "shell/linux/wayland_notes.h"

namespace shell::gtk::wayland {

// Whether the display GDK opened is a Wayland one.
bool display_is_wayland();

// Hands the compositor's activation token (xdg-activation) to GDK for the next window focus.
void use_activation_token(const std::string& token);

}  // namespace shell::gtk::wayland
