#include "x11_desktop.h"

#include <gdk/gdkx.h>

#include <string>

namespace shell::gtk::x11 {
namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

bool display_is_x11() {
  return x_display() != nullptr;
}

bool xembed_tray_present() {
  Display* x = x_display();
  if (!x) return false;
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
}

}  // namespace shell::gtk::x11
