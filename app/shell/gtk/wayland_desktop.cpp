#include "wayland_desktop.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include <utility>

#include "shell/api/log.h"

namespace shell::gtk::wayland {

bool display_is_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

void use_activation_token(const std::string& token) {
  if (token.empty() || !display_is_wayland()) return;
  // GDK activates the next focused window with it (xdg_activation_v1) and then forgets it.
  gdk_wayland_display_set_startup_notification_id(gdk_display_get_default(), token.c_str());
}

namespace {

void say_once(bool& said, const char* text) {
  if (!std::exchange(said, true)) log(LogLevel::Debug, "shell", text);
}

}  // namespace

void note_position_left_to_compositor() {
  static bool said = false;
  say_once(said,
           "window position left to the compositor: Wayland clients cannot place their windows");
}

void note_attention_left_to_notifications() {
  static bool said = false;
  say_once(said, "attention requests left to notifications: Wayland windows have no urgency hint");
}

}  // namespace shell::gtk::wayland
