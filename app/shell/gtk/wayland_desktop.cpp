#include "wayland_desktop.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include "../log.h"

namespace shell::gtk::wayland {

bool display_is_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

void use_activation_token(const std::string& token) {
  GdkDisplay* display = gdk_display_get_default();
  if (token.empty() || !display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  // GDK activates the next focused window with it (xdg_activation_v1) and then forgets it.
  gdk_wayland_display_set_startup_notification_id(display, token.c_str());
}

void note_position_left_to_compositor() {
  static bool said = false;
  if (said) return;
  said = true;
  log(LogLevel::Debug, "shell",
      "window position left to the compositor: Wayland clients cannot place their windows");
}

}  // namespace shell::gtk::wayland
