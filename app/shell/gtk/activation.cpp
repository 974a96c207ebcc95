#include "activation.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "../log.h"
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

// When the desktop last brought the program forward, and who waits for it to.
struct BroughtForward {
  gint64 last = -1;  // monotonic µs; -1: never
  struct Waiter {
    guint id = 0;
    std::function<void()> then;
    guint timer = 0;  // drops the waiter once its time is up
  };
  std::vector<Waiter> waiters;
  guint last_waiter = 0;
};

BroughtForward& brought_forward() {
  static BroughtForward state;
  return state;
}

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

void remember_activation_token(std::string token) {
  if (!token.empty()) pending() = {std::move(token), g_get_monotonic_time()};
}

void note_brought_forward() {
  auto& state = brought_forward();
  state.last = g_get_monotonic_time();
  auto waiters = std::move(state.waiters);
  state.waiters.clear();
  for (auto& waiter : waiters) {
    g_source_remove(waiter.timer);
    waiter.then();
  }
}

void watch_brought_forward() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in,
                             nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("window-state-event", GTK_TYPE_WIDGET), 0,
                             on_window_state, nullptr, nullptr);
}

void when_brought_forward(std::chrono::milliseconds within, std::function<void()> then) {
  auto& state = brought_forward();
  const auto within_us = std::chrono::duration_cast<std::chrono::microseconds>(within).count();
  if (state.last >= 0 && g_get_monotonic_time() - state.last <= within_us) {
    then();
    return;
  }
  const guint id = ++state.last_waiter;
  const guint timer = g_timeout_add(
      static_cast<guint>(within.count()),
      +[](gpointer data) -> gboolean {
        std::erase_if(brought_forward().waiters,
                      [id = GPOINTER_TO_UINT(data)](const auto& w) { return w.id == id; });
        return G_SOURCE_REMOVE;
      },
      GUINT_TO_POINTER(id));
  state.waiters.push_back({id, std::move(then), timer});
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
