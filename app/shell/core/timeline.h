// Debug-level time stamps of start-up: where the time goes between the launch and the first
// pages. Written only when the log takes Debug records (development builds, SHELL_LOG_LEVEL=debug).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace shell {

// The instant the other time stamps count from; set once, before the first web view exists.
void set_launch_instant(std::chrono::steady_clock::time_point launched);

// Logs the launch instant as "launched at N ms after the epoch", to line the time stamps up
// with what other processes saw (the system clock).
void note_launch();

// Logs "<what> at N ms", N the whole milliseconds since the launch instant (or until `when`, for
// a moment passed before the log was open).
void note_time(std::string_view what);
void note_time(std::string_view what, std::chrono::steady_clock::time_point when);

}  // namespace shell
