// The Wayland-specific calls, kept apart like the X11 ones: everything here is a no-op unless GDK
// opened a Wayland display.
#pragma once

#include <string>

namespace shell::gtk::wayland {

// Whether the display GDK opened is a Wayland one.
bool display_is_wayland();

// Hands the compositor's activation token (xdg-activation) to GDK for the next window focus.
void use_activation_token(const std::string& token);

// Says once, at debug level, that the compositor places the windows: a Wayland client cannot set
// its window's position.
void note_position_left_to_compositor();

// Says once, at debug level, that attention requests do nothing: Wayland has no urgency hint, and
// a window comes forward only with an activation token (a notification's click).
void note_attention_left_to_notifications();

}  // namespace shell::gtk::wayland
