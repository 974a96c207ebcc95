/*
 * Probes the displays named in the environment with short-lived connections, and watches one X11
 * window for being fully covered. An unset variable reads as an empty string, so unset and empty
 * both mean there is no such display. The probes close their connection before they return;
 * watch_covering() hands its connection to the watch, which closes it when destroyed. From then on
 * the event loop drives the watch, as the connection's socket turns readable.
 */
#include "qt_display.h"

// Qt first: Xlib defines macros (Bool, Status) that Qt's headers refuse to follow.
#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>

namespace shell::qt {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A Wayland display is a socket: named relative to the runtime folder unless it is a path.
bool wayland_display_present(const std::string& name) {
  if (name.empty()) return false;
  std::filesystem::path socket(name);
  // With XDG_RUNTIME_DIR at /run/user/1000, wayland-0 becomes /run/user/1000/wayland-0; an
  // absolute path is taken as it is.
  if (socket.is_relative()) socket = std::filesystem::path(environment("XDG_RUNTIME_DIR")) / name;
  // The error code keeps a folder that cannot be read from throwing: the answer is then false.
  std::error_code error;
  return std::filesystem::is_socket(socket, error);
}

bool x11_display_answers(const std::string& name) {
  if (name.empty()) return false;
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace

std::optional<std::string> display_problem() {
  // A platform the caller chose (offscreen, a VNC) is left to Qt.
  const auto platform = environment("QT_QPA_PLATFORM");
  // Searched for, not compared, as Qt takes a list here: "wayland;xcb" is still checked,
  // "offscreen" is not.
  if (!platform.empty() && platform.find("wayland") == std::string::npos &&
      platform.find("xcb") == std::string::npos) {
    return std::nullopt;
  }
  const auto wayland = environment("WAYLAND_DISPLAY");
  const auto x11 = environment("DISPLAY");
  if (wayland_display_present(wayland) || x11_display_answers(x11)) return std::nullopt;
  std::string problem = "cannot open the display \"" + x11 + "\"";
  if (!wayland.empty()) problem += " nor the Wayland display \"" + wayland + "\"";
  return problem;
}

namespace {

class XCoverWatch final : public CoverWatch {
 public:
  XCoverWatch(Display* display, ::Window window, std::function<void(bool)> on_change)
      : display_(display),
        notifier_(ConnectionNumber(display), QSocketNotifier::Read),
        on_change_(std::move(on_change)) {
    XSelectInput(display_, window, VisibilityChangeMask);
    // The request would otherwise wait in Xlib's buffer: this connection sends nothing more until
    // read() runs, and that needs an event first.
    XFlush(display_);
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { read(); });
  }
  ~XCoverWatch() override { XCloseDisplay(display_); }

 private:
  void read() {
    // Xlib may take several events off the socket at once, and those left in its queue would not
    // make it readable again.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != VisibilityNotify) continue;
      on_change_(event.xvisibility.state == VisibilityFullyObscured);
    }
  }

  Display* display_;
  QSocketNotifier notifier_;
  std::function<void(bool)> on_change_;
};

}  // namespace

std::unique_ptr<CoverWatch> watch_covering(unsigned long window,
                                           std::function<void(bool)> on_change) {
  const auto name = environment("DISPLAY");
  if (name.empty() || window == 0) return nullptr;
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return nullptr;
  return std::make_unique<XCoverWatch>(display, static_cast<::Window>(window),
                                       std::move(on_change));
}

bool xembed_tray_present() {
  const auto name = environment("DISPLAY");
  if (name.empty()) return false;
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return false;
  // The tray's selection is per screen: screen 0 gives _NET_SYSTEM_TRAY_S0, and no owner means no
  // tray.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  const bool present =
      XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != 0;
  XCloseDisplay(display);
  return present;
}

}  // namespace shell::qt
