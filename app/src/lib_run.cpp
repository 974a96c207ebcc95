// The process entry, apart from start-up so that tests link start-up without a platform shell.
#include <cstdio>

#include "build_config.h"
#include "embedded_assets.h"
#include "frame.h"
#include "lib.h"
#include "links.h"
#include "shell/config.h"

namespace vesperia {
namespace {

// On Linux /proc/self/exe is a link to the running binary. The error_code overload turns a failed
// read into none instead of an exception.
std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace

// Fills one ShellConfig with values and callbacks, builds the shell from it and returns the exit
// code: 1 when building fails, otherwise what the shell's run() gives.
int run(int argc, char** argv) {
  // Taken before any other work, so that times measured from it include building the
  // configuration; setup gets the same value.
  const auto launch = LaunchClock::now();

  shell::ShellConfig config;
  config.identifier = std::string(build::kIdentifier);
  config.product_name = std::string(build::kProductName);
  config.process_identity = taskbar_identity(executable_path());
  config.args.assign(argv, argv + argc);
  config.log = {.folder = {},
                .file_name = "VESPERIA.log",
                .max_bytes = 524288,
                .min_level = shell::LogLevel::Info};
  config.assets = [](std::string_view path) { return assets::find(path); };
  config.setup = [launch](shell::App& app) { return setup(app, launch); };
  config.on_second_instance = [](shell::App& app, const std::vector<std::string>& args,
                                 const std::string&) { on_second_launch(app, args); };
  config.window_state = {".window-state.json", frame::kMainLabel};
  config.autostart = {std::string(build::kProductName), {"--minimized"}};
  config.permission_prompt = links::permission_prompt;
  config.test_hooks = !build::kRelease;
  config.launched = launch;
  config.command_grants = command_grants();
  // An icon that does not unpack is skipped, and start-up goes on without it.
  for (const auto& icon : assets::embedded_icons()) {
    if (auto png = assets::unpack(icon)) config.window_icons.push_back(std::move(*png));
  }
  config.commands = frame::on_command;

  // config is moved away here, so its fields have to be set above.
  auto runtime = shell::build_shell(std::move(config));
  if (!runtime) {
    std::fprintf(stderr, "error while running VESPERIA: %s\n", runtime.error().message.c_str());
    return 1;
  }
  return (*runtime)->run();
}

}  // namespace vesperia
