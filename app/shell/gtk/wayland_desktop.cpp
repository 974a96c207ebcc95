#include "wayland_desktop.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

namespace shell::gtk::wayland {

bool display_is_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  // With no display open the answer is false.
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

void use_activation_token(const std::string& token) {
  // The GDK call below is only valid for a Wayland display.
  if (token.empty() || !display_is_wayland()) return;
  // GDK activates the next focused window with it (xdg_activation_v1) and then forgets it.
  gdk_wayland_display_set_startup_notification_id(gdk_display_get_default(), token.c_str());
}

}  // namespace shell::gtk::wayland
