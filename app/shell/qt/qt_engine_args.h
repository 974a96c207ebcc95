// The Chromium switches the engine starts with. It reads them once, from
// QTWEBENGINE_CHROMIUM_FLAGS, as its first profile is made.
#pragma once

#include <string>
#include <string_view>

namespace shell::qt {

// The switches to start with: the user's own (`user_flags`, the variable's value) first, then
// the application's browser args (WebViewConfig::browser_args: Chromium's own switches, which
// this engine takes as they are), then the engine's stand-in microphone and camera for test runs.
std::string engine_switches(std::string_view user_flags, std::string_view browser_args,
                            bool fake_capture_devices);

// Sets the variable to engine_switches() of its current value: before the engine starts.
void add_engine_switches(std::string_view browser_args, bool fake_capture_devices);

}  // namespace shell::qt
