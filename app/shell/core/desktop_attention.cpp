#include "shell/core/desktop_attention.h"

#include <cstdlib>

#include "shell/api/log.h"

namespace shell {

bool urgency_shows_as_banner(std::string_view current_desktops) {
  // A colon-separated list, the desktop itself last ("ubuntu:GNOME").
  while (!current_desktops.empty()) {
    const auto colon = current_desktops.find(':');
    if (current_desktops.substr(0, colon) == "GNOME") return true;
    if (colon == std::string_view::npos) break;
    current_desktops.remove_prefix(colon + 1);
  }
  return false;
}

bool urgency_left_to_notifications() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!urgency_shows_as_banner(desktops ? desktops : "")) return false;
  static bool said = false;
  if (!said) {
    said = true;
    log(LogLevel::Debug, "shell",
        "attention requests left to notifications: GNOME Shell would show the window's urgency "
        "as a banner in front of them");
  }
  return true;
}

}  // namespace shell
