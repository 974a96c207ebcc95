// What a Wayland session does not let a client do, said once each at debug level by any backend.
#pragma once

namespace shell::gtk::wayland {

// The compositor places the windows: a Wayland client cannot set its window's position.
void note_position_left_to_compositor();

// Attention requests do nothing: Wayland has no urgency hint, and a window comes forward only
// with an activation token (a notification's click).
void note_attention_left_to_notifications();

}  // namespace shell::gtk::wayland
