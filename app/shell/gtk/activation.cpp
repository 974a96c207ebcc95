#include "activation.h"

#include <cstdlib>
#include <utility>

#include "shell/api/log.h"
#include "wayland_desktop.h"
#include "x11.h"

namespace shell::gtk {
namespace {

// A token is meant for the moment it was given: one the click did not use (a declined call
// leaves the window where it is) must not bring the window forward much later.
constexpr gint64 kTokenLifetimeUs = 10 * G_USEC_PER_SEC;

struct Pending {
  std::string token;
  gint64 given_at = 0;
};

Pending& pending() {
  static Pending pending;
  return pending;
}

std::string take_fresh_token() {
  auto taken = std::exchange(pending(), {});
  return g_get_monotonic_time() - taken.given_at <= kTokenLifetimeUs ? taken.token : "";
}

}  // namespace

void remember_activation_token(std::string token) {
  if (!token.empty()) pending() = {std::move(token), g_get_monotonic_time()};
}

void adopt_launch_activation_token() {
  wayland::use_activation_token(launch_activation_token());
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

void present_window(GtkWindow* window) {
  const std::string token = take_fresh_token();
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
