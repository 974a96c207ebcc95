/*
 * Brings the application up, runs its event loop and takes it down. build_gtk_shell claims the
 * single instance before it opens the display, so a launch that ends there needs no GTK; then it
 * makes the web context, the GtkApp and runs the application's setup. GtkApp passes most calls on
 * to the member that does the work. exit and restart just set flags and post a task to the main
 * thread; run reads the flags once the loop is over.
 */
#include "gtk_app.h"

#include <gtk/gtk.h>

#include "activation.h"
#include "gtk_tray.h"
#include "gtk_window.h"
#include "shell/api/log.h"
#include "shell/api/updater.h"
#include "shell/core/timeline.h"
#include "shell/linux/app_lifecycle.h"
#include "shell/linux/global_shortcuts.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"
#include "shell/os/executable.h"
#include "shell/os/install_layout.h"
#include "shell/os/paths.h"
#include "wayland_desktop.h"
#include "x11_desktop.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell";

// The web process side of the command channel: beside the executable in a build tree, or in the
// application's library folder once installed.
std::filesystem::path find_extension_dir(const std::string& identifier) {
  std::error_code ec;
  const auto exe_dir = os::current_executable().value_or(std::filesystem::path()).parent_path();
  // The first folder holding the library wins. For /usr/bin/demo with the identifier demo, that is
  // /usr/bin/webext, then /usr/bin/../lib/demo/webext. The error code keeps an unreadable folder
  // from throwing.
  for (const auto& dir : {exe_dir / "webext", exe_dir / ".." / "lib" / identifier / "webext"}) {
    if (std::filesystem::exists(dir / "libshell-channel.so", ec)) return dir;
  }
  return {};
}

// Decodes the icon images and makes them the icon of every window; failures only cost the icon.
void set_window_icons(const std::vector<std::string>& images) {
  GList* pixbufs = nullptr;
  // Holds the last failure only, so several bad images give one warning, and the good ones are
  // still used.
  std::string problem = images.empty() ? "no icon images" : "";
  for (const auto& png : images) {
    auto loader = adopt(gdk_pixbuf_loader_new());
    GError* raw_error = nullptr;
    // Closing the loader finishes the decoding, so an image that is cut short is reported there.
    const bool loaded =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                png.size(), &raw_error) &&
        gdk_pixbuf_loader_close(loader.get(), &raw_error);
    GErrorPtr error(raw_error);
    if (!loaded) {
      problem = error ? error->message : "unreadable image";
      continue;
    }
    // The loader owns its pixbuf and goes at the end of this turn, so the list takes a reference
    // of its own, dropped again below.
    pixbufs = g_list_append(pixbufs, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader.get())));
  }
  if (!problem.empty()) log(LogLevel::Warn, kLogTarget, "window icon not loaded: " + problem);
  if (pixbufs) gtk_window_set_default_icon_list(pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

// Names the display that could not be opened: the Wayland one first, as GDK tries it first.
std::string display_problem() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  std::string problem = std::string("cannot open the display \"") + (display ? display : "") + "\"";
  if (wayland && *wayland) problem += std::string(" nor the Wayland display \"") + wayland + "\"";
  return problem;
}

}  // namespace

GtkApp::GtkApp(const ShellConfig& config, std::unique_ptr<WebContext> context,
               std::unique_ptr<SingleInstance> instance)
    : args_(config.args),
      identifier_(config.identifier),
      process_identity_(config.process_identity),
      context_(std::move(context)),
      router_(*this, config.command_grants, config.commands),
      instance_(std::move(instance)),
      autostart_(make_autostart(config)),
      windows_(config.window_state, config.identifier),
      shortcuts_(
          make_global_shortcuts(x11::display_is_x11(), config.identifier, config.product_name)) {
  context_->set_router(&router_);
  context_->permission_prompt = config.permission_prompt;
  context_->allow_notifications(config.notification_origins);
  const char* mock = std::getenv("SHELL_MOCK_CAPTURE_DEVICES");
  // Both are needed: the configuration's test hooks and the value "1" in the environment.
  context_->mock_capture_devices = config.test_hooks && mock && std::string_view(mock) == "1";
  end_signals_.emplace(end_as_asked(*this, config.on_end_requested));
  take_later_launches(*this, *instance_, config);
}

GtkApp::~GtkApp() {
  // Done by hand so that the windows go while the web context, the notifier and the other members
  // still exist.
  windows_.clear();
}

// May be called from any thread, and before run: the flag then keeps the loop from starting. The
// posted task reads loop_running_ on the main thread, because gtk_main_quit is valid only inside a
// loop.
void GtkApp::exit(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  post_to_main([this] {
    if (loop_running_) gtk_main_quit();
  });
}

void GtkApp::restart() {
  // Set before exit, so that run sees it when the loop ends. The exit code 0 is not used on this
  // path.
  restart_requested_ = true;
  exit(0);
}

void GtkApp::run_on_main_thread(std::function<void()> task) {
  // On the main thread the task has finished when this returns; from another thread it is only
  // queued.
  if (on_main_thread()) {
    task();
  } else {
    post_to_main(std::move(task));
  }
}

void GtkApp::spawn(std::function<void()> task) {
  tasks_.post(std::move(task));
}

// Resolved for every use: the folder may change (or appear) while the application runs.
std::filesystem::path GtkApp::config_dir() const {
  return shell::config_dir(identifier_);
}

std::string GtkApp::asset_url(const std::string& path) const {
  return std::string(kAssetOrigin) + "/" + path;
}

Status GtkApp::open_external(const std::string& url) {
  return open_with_desktop(url);
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowConfig& config) {
  // The registry gets a factory, so it needs to know nothing of the web context that each window
  // is made with.
  return windows_.create(config, [this](const WindowConfig& made, std::function<void()> on_closed) {
    return GtkShellWindow::create(made, *context_, std::move(on_closed));
  });
}

std::shared_ptr<Window> GtkApp::window(const std::string& label) {
  return windows_.find(label);
}

std::vector<std::shared_ptr<Window>> GtkApp::all_windows() {
  return windows_.all();
}

Status GtkApp::save_window_state() {
  return windows_.save_state();
}

Result<bool> GtkApp::autostart_enabled() {
  return autostart_.enabled();
}

Status GtkApp::set_autostart(bool enabled) {
  return autostart_.set_enabled(enabled);
}

Result<std::shared_ptr<Tray>> GtkApp::create_tray(TrayConfig config) {
  // The captured reference stays valid because the call gives back the tray, and so waits for it.
  return call_on_main([&] { return create_gtk_tray(std::move(config)); });
}

int GtkApp::run() {
  // exit may have been called during setup, before there was a loop to quit.
  if (!quit_requested_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  end_signals_.reset();
  // Saved while the windows still exist; a restart clears them just below.
  windows_.save_state_or_warn();
  if (restart_requested_) {
    // A successful exec runs no destructors, so the windows are taken down first. The return below
    // is reached only if the program could not be started again.
    windows_.clear();
    exec_again(args_);
    return 1;
  }
  return exit_code_;
}

Result<std::unique_ptr<Runtime>> build_gtk_shell(ShellConfig config) {
  auto instance = std::make_unique<SingleInstance>();
  // A code means that this launch is over already; it becomes the result of a runtime with nothing
  // to run.
  if (const auto code = instance->claim(config.identifier, config.args)) {
    return std::unique_ptr<Runtime>(std::make_unique<FinishedRuntime>(*code));
  }
  const auto claimed = std::chrono::steady_clock::now();

  if (config.process_identity) {
    // The desktop matches windows to the desktop entry of the same name through these.
    g_set_prgname(config.process_identity->c_str());
  }
  g_set_application_name(config.product_name.c_str());
  // Natively on Wayland in a Wayland session, X11 otherwise; GDK_BACKEND still decides when set.
  gdk_set_allowed_backends("wayland,x11");
  // Unlike gtk_init, this returns on failure, so the caller gets an error that names the display.
  if (!gtk_init_check(nullptr, nullptr)) return make_error(display_problem());
  const auto display_opened = std::chrono::steady_clock::now();
  mark_main_thread();
  adopt_launch_activation_token();
  watch_brought_forward();
  // GTK derives a capitalised class from the program name during initialisation; set it after.
  if (config.process_identity) gdk_set_program_class(config.process_identity->c_str());

  // The two times above were taken before the log file was open, so they are kept and noted here.
  start_file_log(config);
  note_launch();
  note_time("single instance claimed", claimed);
  note_time("display opened", display_opened);
  log(LogLevel::Debug, kLogTarget,
      wayland::display_is_wayland() ? "display server: Wayland" : "display server: X11");

  set_window_icons(config.window_icons);
  note_time("window icons decoded");
  const auto extension_dir = find_extension_dir(config.identifier);
  // Not fatal: the windows still work, without command calls.
  if (extension_dir.empty()) {
    log(LogLevel::Warn, kLogTarget, "command channel missing: pages cannot call the application");
  }
  // The assets are moved out of the configuration here, so nothing after this line may read them
  // from it.
  auto context = std::make_unique<WebContext>(WebContextConfig{
      data_dir(config.identifier), cache_dir(config.identifier), extension_dir,
      std::move(config.assets), config.prefetch_hosts, config.spell_checking_languages});
  auto app = std::make_unique<GtkApp>(config, std::move(context), std::move(instance));
  note_time("services made");
  if (config.setup) {
    // Runs before the event loop. On failure the app is destroyed on return and only the error
    // goes out.
    if (auto ready = config.setup(*app); !ready) return ready.error();
  }
  return std::unique_ptr<Runtime>(std::move(app));
}

}  // namespace shell::gtk

namespace shell {
Result<std::unique_ptr<Runtime>> build_shell(ShellConfig config) {
  return gtk::build_gtk_shell(std::move(config));
}
}  // namespace shell
