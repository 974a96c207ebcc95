// The activation tokens the desktop hands over for bringing a window forward (a notification's
// click, a later launch): kept for a few seconds, then spent by the backend that presents the
// window.
#pragma once

#include <string>

namespace shell::gtk {

// Keeps the token for the next window brought forward within a few seconds; a newer one replaces
// it. Main thread.
void remember_activation_token(std::string token);

// The remembered token if it is still fresh, else empty; either way it is gone afterwards.
// Main thread.
std::string take_fresh_activation_token();

// The token a launch of this program received from the desktop, to hand to the running instance.
std::string launch_activation_token();

}  // namespace shell::gtk
