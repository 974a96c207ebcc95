#include "shell/linux/app_lifecycle.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include "shell/api/log.h"
#include "shell/core/timeline.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"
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

std::function<void(const char* name)> end_as_asked(App& app,
                                                   std::function<void(App&)> on_end_requested) {
  return [&app, handler = std::move(on_end_requested)](const char* name) {
    log(LogLevel::Info, kLogTarget, std::string(name) + " received: ending as asked");
    if (handler) {
      handler(app);
    } else {
      app.exit(0);
    }
  };
}

void take_later_launches(App& app, SingleInstance& instance, const ShellConfig& config) {
  if (!config.on_second_instance) return;
  instance.on_second_launch([&app, handler = config.on_second_instance](
                                const auto& args, const auto& cwd) { handler(app, args, cwd); });
}

void start_file_log(ShellConfig& config) {
  config.log.folder = log_dir(config.identifier);
  if (config.launched) set_launch_instant(*config.launched);
  const char* level = std::getenv("SHELL_LOG_LEVEL");
  if (config.test_hooks && level && std::string_view(level) == "debug") {
    config.log.min_level = LogLevel::Debug;
  }
  if (auto installed = install_file_log(config.log); !installed) {
    log(LogLevel::Warn, "shell", "log file not opened: " + installed.error().message);
  }
}

Status open_with_desktop(const std::string& url) {
  return call_on_main([&]() -> Status {
    GError* raw_error = nullptr;
    // GIO looks up the handler for the URL's scheme and passes the URL as one argument.
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error) != 0;
    GErrorPtr error(raw_error);
    if (!launched) return make_error(error ? error->message : "no handler");
    return {};
  });
}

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
