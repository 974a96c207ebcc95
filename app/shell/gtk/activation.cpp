#include "activation.h"

#include "shell/api/log.h"
#include "wayland_desktop.h"
#include "x11.h"

namespace shell::gtk {
namespace {

gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (GTK_IS_WINDOW(g_value_get_object(&values[0]))) note_brought_forward();
  return TRUE;  // stay installed
}

// The compositor made a window the active one (xdg-shell's "activated"), with or without a
// keyboard to give it.
gboolean on_window_state(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  const auto* event = static_cast<const GdkEventWindowState*>(g_value_get_boxed(&values[1]));
  if (GTK_IS_WINDOW(g_value_get_object(&values[0])) && event &&
      (event->changed_mask & GDK_WINDOW_STATE_FOCUSED) &&
      (event->new_window_state & GDK_WINDOW_STATE_FOCUSED)) {
    note_brought_forward();
  }
  return TRUE;
}

}  // namespace

void watch_brought_forward() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in,
                             nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("window-state-event", GTK_TYPE_WIDGET), 0,
                             on_window_state, nullptr, nullptr);
}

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
