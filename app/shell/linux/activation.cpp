#include "shell/linux/activation.h"

#include <glib.h>

#include <cstdlib>
#include <utility>
#include <vector>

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

}  // namespace

void remember_activation_token(std::string token) {
  if (!token.empty()) pending() = {std::move(token), g_get_monotonic_time()};
}

std::string take_fresh_activation_token() {
  auto taken = std::exchange(pending(), {});
  return g_get_monotonic_time() - taken.given_at <= kTokenLifetimeUs ? taken.token : "";
}

std::string launch_activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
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

}  // namespace shell::gtk
