/*
 * Opens its own brief connection to the X server and asks for extensions by name until one is
 * present.
 */
#include "x11_direct_rendering.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace shell::gtk {

std::optional<bool> x11_offers_direct_rendering(const std::string& display) {
  // Null makes Xlib read DISPLAY; the unique_ptr closes the connection on return and skips
  // XCloseDisplay if opening failed.
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(
      XOpenDisplay(display.empty() ? nullptr : display.c_str()), &XCloseDisplay);
  if (!connection) return std::nullopt;
  return std::ranges::any_of(std::array{"DRI3", "DRI2", "NV-GLX"}, [&](const char* extension) {
    int opcode = 0;
    int first_event = 0;
    int first_error = 0;
    return XQueryExtension(connection.get(), extension, &opcode, &first_event, &first_error) != 0;
  });
}

}  // namespace shell::gtk
