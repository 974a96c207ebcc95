// Entry and start-up: configures the shell, builds the main window with its web views and wires
// every handler.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pages/bridge.h"
#include "shell/api/command_grant.h"
#include "shell/api/shell.h"
#include "window/frame.h"

namespace vesperia {

using LaunchClock = std::chrono::steady_clock;

// True when any argument, the program path included, is exactly "--minimized".
bool started_minimized(const std::vector<std::string>& args);

// The desktop identity for a process run from `executable`: none (the default) when it runs from
// a target/debug or target/release folder, else the application identifier.
std::optional<std::string> taskbar_identity(const std::optional<std::filesystem::path>& executable);

// The links a launch carries: the single argument after the program path, when it is a URL of the
// app's own scheme; empty otherwise.
std::vector<std::string> launch_links(const std::vector<std::string>& args);

// The site path the start screen opens: the first launch link that gives a path, else "/".
std::string start_path(const std::vector<std::string>& args);

// The site view's scripts before each main-frame document: the page bridge for the main window,
// leading the start screen to the site path `start`, then the socket observer.
std::vector<std::string> site_scripts(std::string_view start, StartScreen start_screen);

// Links arriving while the app runs, as a JSON array of URL texts: opens the first usable one.
void on_new_urls(shell::App& app, std::string_view payload);

// A later launch of the app: its link, if any, opens in the site; the window comes back.
void on_second_launch(shell::App& app, const std::vector<std::string>& args);

// Whole milliseconds since the launch instant.
long long elapsed_ms(LaunchClock::time_point launch);

// The site's origin ("scheme://host[:port]"), and the URL patterns of its pages for the grants.
std::string site_origin();
std::vector<std::string> site_page_patterns();

// Which page may call which command: the site's pages and the start screen may report status;
// only the title bar page may use its commands and move or maximise the window.
std::vector<shell::CommandGrant> command_grants();

// What the window's hooks reach: the tray, its hint, the updater and game sharing.
frame::WindowHooks window_hooks();

shell::Status setup(shell::App& app, LaunchClock::time_point launch);

// Configures and builds the shell, then runs its event loop; returns the exit code.
int run(int argc, char** argv);

}  // namespace vesperia
