#include "x11_direct_rendering.h"

#include <X11/Xlib.h>

#include <array>
#include <memory>

namespace shell::gtk {

std::optional<DirectRendering> x11_direct_rendering(const std::string& display) {
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(
      XOpenDisplay(display.empty() ? nullptr : display.c_str()), &XCloseDisplay);
  if (!connection) return std::nullopt;
  for (const char* extension : std::array{"DRI3", "DRI2", "NV-GLX"}) {
    int opcode = 0;
    int first_event = 0;
    int first_error = 0;
    if (XQueryExtension(connection.get(), extension, &opcode, &first_event, &first_error)) {
      return DirectRendering{true, extension};
    }
  }
  return DirectRendering{};
}

}  // namespace shell::gtk
