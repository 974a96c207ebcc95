#include "activation.h"

#include "shell/api/log.h"
#include "wayland_desktop.h"
#include "x11.h"

namespace shell::gtk {

void adopt_launch_activation_token() {
  wayland::use_activation_token(launch_activation_token());
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

void present_window(GtkWindow* window) {
  const std::string token = take_fresh_activation_token();
  log(LogLevel::Debug, "shell",
      token.empty() ? "window brought forward without an activation token"
                    : "window brought forward with an activation token");
  if (wayland::display_is_wayland()) {
    // Without a token GDK asks the compositor for one of its own, tied to the last input.
    wayland::use_activation_token(token);
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    return;
  }
  // On X11 the token is a startup-notification id; its _TIME part tells the window manager the
  // user asked for this window at that moment.
  if (!token.empty()) gtk_window_set_startup_id(window, token.c_str());
  gtk_window_present_with_time(window, x11_server_time(gtk_widget_get_window(GTK_WIDGET(window))));
}

}  // namespace shell::gtk
