// Whether the display the platform would open answers, asked before Qt opens it: Qt ends the
// process when it cannot, where the app must say why and exit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace shell::qt {

// Why no display can be opened; none when the Wayland or the X11 display answers.
std::optional<std::string> display_problem();

// Tells when other windows cover an X11 window completely, and when it shows again, where the X
// server says so (without a compositor), over a connection of its own: Qt does not pass that on.
class CoverWatch {
 public:
  virtual ~CoverWatch() = default;
};
// None where there is no X display or the window is not an X11 one. `on_change` runs on the main
// loop with whether the window is fully covered now.
std::unique_ptr<CoverWatch> watch_covering(unsigned long window,
                                           std::function<void(bool)> on_change);

// Whether an XEmbed system tray manages the X display's default screen; false without one.
bool xembed_tray_present();

}  // namespace shell::qt
