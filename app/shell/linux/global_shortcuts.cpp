#include "shell/linux/global_shortcuts.h"

#include <cstdlib>
#include <string_view>

#include "shell/api/log.h"
#include "shell/linux/desktop_shortcuts.h"
#include "shell/linux/x11_shortcuts.h"

namespace shell::gtk {
namespace {

bool wayland_session(bool drawn_on_x11) {
  if (!drawn_on_x11) return true;  // drawn on a Wayland display
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts(bool drawn_on_x11,
                                                       const std::string& identifier,
                                                       const std::string& product_name) {
  // Key grabs exist only on X11, and under XWayland they see only keys meant for X11 windows: in a
  // Wayland session the desktop's own service (Plasma's) or the portal is the system-wide way.
  const bool wayland = wayland_session(drawn_on_x11);
  if (wayland && plasma_session()) {
    log(LogLevel::Debug, "shell",
        "global shortcuts through KDE's kglobalaccel (Plasma on Wayland)");
    return make_kde_shortcuts(identifier, product_name);
  }
  if (wayland) {
    log(LogLevel::Debug, "shell", "global shortcuts through the desktop portal (Wayland session)");
    return make_portal_shortcuts();
  }
  return make_x11_shortcuts();
}

}  // namespace shell::gtk
