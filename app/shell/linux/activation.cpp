#include "shell/linux/activation.h"

#include <glib.h>

#include <cstdlib>
#include <utility>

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

}  // namespace shell::gtk
