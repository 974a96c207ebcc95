// The process entry, apart from start-up so that tests link start-up without a platform shell.
#include <cstdio>

#include "build_config.h"
#include "config/embedded_assets.h"
#include "notifications/hooks.h"
#include "pages/links.h"
#include "pages/page_permissions.h"
#include "services/activity.h"
#include "services/tray.h"
#include "services/updates.h"
#include "shell/api/config.h"
#include "shell/os/executable.h"
#include "startup/lib.h"
#include "window/frame.h"
#include "window/gem.h"

namespace vesperia {
namespace {

// What `--help` prints: what the program is and the arguments it takes.
std::string usage() {
  // The product name and link scheme come from the build constants, so the help text follows them;
  // only the command word is written out here.
  const std::string name(build::kProductName), link = std::string(build::kDeepLinkScheme) + "://";
  return name + " " + std::string(build::kVersion) + ": " + std::string(build::kDescription) +
         "\n\nUso: vesperia [--minimized | " + link + "RUTA]\n\n" +
         "  --minimized     se inicia en la bandeja, sin mostrar la ventana, o minimizada si el "
         "escritorio no tiene bandeja (como al iniciar sesión)\n" +
         "  " + link + "RUTA  abre esa página de " + name + ", también en un " + name +
         " ya abierto\n" + "  --version       muestra la versión y termina\n" +
         "  --help, -h      muestra esta ayuda y termina\n";
}

}  // namespace

int run(int argc, char** argv) {
  // Taken before anything else, so that times measured from it cover the whole start; setup and
  // the shell get this same instant.
  const auto launch = LaunchClock::now();
  // Answered without a display or a running instance: installers check a new version with it.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // The %s conversions read up to a terminating null, so both constants must view whole string
    // literals, not slices of longer ones.
    std::printf("%s %s\n", build::kProductName.data(), build::kVersion.data());
    return 0;
  }
  // Only a lone argument counts: "--help --minimized" makes argc 3 and goes on to a normal start.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }

  shell::ShellConfig config;
  config.identifier = std::string(build::kIdentifier);
  config.product_name = std::string(build::kProductName);
  config.process_identity = taskbar_identity(shell::os::current_executable());
  // The program path stays at index 0, where launch_links expects it and skips it.
  config.args.assign(argv, argv + argc);
  config.log = {.folder = {},
                .file_name = "VESPERIA.log",
                .max_bytes = 524288,
                .min_level = shell::LogLevel::Info};
  config.assets = [](std::string_view path) { return assets::find(path); };
  // Stays null until the setup callback runs. The callback holds it by reference, which is valid
  // because this frame outlives the runtime declared further down.
  shell::App* started = nullptr;
  config.setup = [launch, &started](shell::App& app) {
    started = &app;
    return setup(app, launch);
  };
  config.on_end_requested = [](shell::App& app) { tray::quit(app); };
  config.on_second_instance = [](shell::App& app, const std::vector<std::string>& args,
                                 const std::string&) { on_second_launch(app, args); };
  config.window_state = {".window-state.json", frame::kMainLabel};
  // A start at login passes the same flag that started_minimized looks for.
  config.autostart = {std::string(build::kProductName), {"--minimized"}, "vesperia"};
  config.permission_prompt = permissions::permission_prompt;
  config.test_hooks = !build::kRelease;
  config.launched = launch;
  config.command_grants = command_grants();
  // An icon that fails to unpack is left out; the start goes on with the others.
  for (const auto& icon : assets::embedded_icons()) {
    if (auto png = assets::unpack(icon)) config.window_icons.push_back(std::move(*png));
  }
  // The two special commands are matched by name first; every other name, known or not, ends in
  // frame::on_command, which therefore has to deal with unknown ones.
  config.commands = [](shell::App& app, const shell::CommandCall& call) {
    if (call.command == hooks::kSocketFrameCommand) return hooks::on_socket_frame(app, call);
    if (call.command == gem::kCommand) return gem::on_report(app, call);
    return frame::on_command(app, call);
  };
  config.notification_origins = {site_origin()};
  if (const auto& host = links::SITE().host) config.prefetch_hosts = {*host};
  // The site is Spanish; the desktop's own languages are added where they have dictionaries.
  config.spell_checking_languages = {"es_ES"};

  // The configuration is moved away here, so every field must be set above this call.
  auto runtime = shell::build_shell(std::move(config));
  if (!runtime) {
    std::fprintf(stderr, "error while running VESPERIA: %s\n", runtime.error().message.c_str());
    return 1;
  }
  // Returns once the event loop ends. The runtime is still held by this function, so the
  // application can still be reached through the pointer below.
  const int code = (*runtime)->run();
  // The worker threads stop while the application they report to is still whole.
  if (started) {
    updates::stop(*started);
    activity::stop(*started);
  }
  return code;
}

}  // namespace vesperia
