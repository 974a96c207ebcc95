// What a Linux backend's application does alike whatever its toolkit: a later launch that ends
// once it handed its command line over, the signals that end the application from outside, the
// restart that starts the program anew, the autostart entry pointed at the stable launcher, and
// links handed to the desktop's programs.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/api/config.h"
#include "shell/api/shell.h"
#include "shell/linux/single_instance.h"
#include "shell/os/autostart.h"

namespace shell::gtk {

// Ends a later launch, which handed its command line to the running instance.
class FinishedRuntime final : public Runtime {
 public:
  explicit FinishedRuntime(int code) : code_(code) {}
  int run() override { return code_; }

 private:
  int code_;
};

// What EndSignals calls: ends the application as its own way out does, through the event loop
// (which then saves the window state and lets the services stop): by `on_end_requested`, or
// exit(0) where the application gave none.
std::function<void(const char* name)> end_as_asked(App& app,
                                                   std::function<void(App&)> on_end_requested);

// Hands a later launch's command line to the application's handler, where it gave one.
void take_later_launches(App& app, SingleInstance& instance, const ShellConfig& config);

// Opens the application's log file in its folder (at Debug level when a build with test hooks
// runs with SHELL_LOG_LEVEL=debug) and notes the launch instant; a file that cannot be opened is
// warned of, and the records go to standard error.
void start_file_log(ShellConfig& config);

// Hands the URL to the program the desktop has for its scheme, from the main thread.
Status open_with_desktop(const std::string& url);

// Replaces this process with a fresh start of the same executable and arguments; logs why when
// that failed, and returns then.
void exec_again(const std::vector<std::string>& args);

// The autostart entry of the application: it starts the install's stable launcher. An entry left
// by an earlier version, which may name a folder an update removed, is pointed there now.
Autostart make_autostart(const ShellConfig& config);

}  // namespace shell::gtk
