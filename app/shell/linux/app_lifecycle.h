// What a Linux backend's application does alike whatever its toolkit: a later launch that ends
// once it handed its command line over, the restart that starts the program anew, and the
// autostart entry pointed at the stable launcher.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/api/config.h"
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

// Replaces this process with a fresh start of the same executable and arguments; logs why when
// that failed, and returns then.
void exec_again(const std::vector<std::string>& args);

// The autostart entry of the application: it starts the install's stable launcher. An entry left
// by an earlier version, which may name a folder an update removed, is pointed there now.
Autostart make_autostart(const ShellConfig& config);

}  // namespace shell::gtk
