// The activation tokens the desktop hands over for bringing a window forward (a notification's
// click, a later launch): kept for a few seconds, then spent by the backend that presents the
// window.
#pragma once

#include <chrono>
#include <functional>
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

// The desktop brought this program forward: a window of it became the active one, or a later
// launch handed over its token.
void note_brought_forward();

// Calls `then` once if the desktop brings this program forward within `within` of now, before or
// after; never otherwise. For a click the desktop answers itself, by bringing the program forward
// rather than telling it. Main thread.
void when_brought_forward(std::chrono::milliseconds within, std::function<void()> then);

}  // namespace shell::gtk
