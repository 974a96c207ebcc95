#include "shell/linux/app_lifecycle.h"

#include "shell/api/log.h"
#include "shell/os/executable.h"
#include "shell/os/install_layout.h"
#include "shell/os/paths.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell";

std::filesystem::path executable_path() {
  return os::current_executable().value_or(std::filesystem::path());
}

}  // namespace

void exec_again(const std::vector<std::string>& args) {
  const Error failed = os::replace_process(os::restart_executable(), args);
  log(LogLevel::Error, kLogTarget, "restart failed: " + failed.message);
}

Autostart make_autostart(const ShellConfig& config) {
  Autostart autostart(config.autostart,
                      stable_launcher(data_dir(config.identifier), executable_path(),
                                      config.autostart.executable_name),
                      data_dir(config.identifier));
  const auto repaired = autostart.repair();
  if (!repaired) {
    log(LogLevel::Warn, kLogTarget, "autostart entry not updated: " + repaired.error().message);
  } else if (*repaired) {
    log(LogLevel::Info, kLogTarget, "autostart entry now starts " + autostart.program().string());
  }
  return autostart;
}

}  // namespace shell::gtk
