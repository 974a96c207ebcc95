// Whether the display the platform would open answers, asked before Qt opens it: Qt ends the
// process when it cannot, where the app must say why and exit.
#pragma once

#include <optional>
#include <string>

namespace shell::qt {

// Why no display can be opened; none when the Wayland or the X11 display answers.
std::optional<std::string> display_problem();

// Whether an XEmbed system tray manages the X display's default screen; false without one.
bool xembed_tray_present();

}  // namespace shell::qt
