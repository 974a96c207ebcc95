// One test's private desktop: a virtual X display with a window manager (or a headless Wayland
// compositor), a D-Bus session bus, the dev site on loopback and a temporary home. Everything it
// starts stops, and its folder is removed, when it is destroyed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix.h"
#include "process.h"
#include "result.h"

namespace e2e {

enum class DisplayServer { x11, wayland };

// The display server the runner asks for through E2E_DISPLAY_SERVER ("wayland"; X11 otherwise).
DisplayServer display_server_from_environment();

// One monitor of an X desktop, in root coordinates.
struct Monitor {
  int x = 0, y = 0, width = 1920, height = 1080;
  bool primary = false;
};

struct SessionOptions {
  // X11: Xvfb with openbox. Wayland: headless Weston (its desktop shell), programs get no DISPLAY.
  DisplayServer display_server = DisplayServer::x11;
  bool window_manager = true;  // X11 only
  bool dbus = true;
  // The accessibility bus (at-spi-bus-launcher, its bus and the registry it activates), with
  // toolkits' accessibility bridges on for the programs the session runs. Needs `dbus`.
  bool accessibility = false;
  bool devsite = true;
  int devsite_port = 0;                   // 0: any free port
  std::filesystem::path devsite_media{};  // the dev site's video clips (its --media-dir)
  std::filesystem::path repo_root{};      // empty: the repository this harness was built from
  int screen_width = 1920, screen_height = 1080;
  // X11 only. Several monitors (the screen is then the box around them) run on the X server
  // with virtual outputs (Xorg's dummy driver, as root) instead of Xvfb's single one.
  std::vector<Monitor> monitors{};
};

// The repository the harness was built from (holds devsite/).
std::filesystem::path default_repo_root();

struct LogPaths {
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
};

// Removes its folder, recursively, on destruction.
class TempFolder {
 public:
  static Result<TempFolder> create(const std::string& prefix);
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();
  std::filesystem::path path_;
};

class Session {
 public:
  static Result<Session> start(const SessionOptions& options = {});

  bool is_wayland() const { return !wayland_display_.empty(); }
  const std::string& display() const { return display_; }                  // empty on Wayland
  const std::string& wayland_display() const { return wayland_display_; }  // empty on X11
  const std::string& dbus_address() const { return dbus_address_; }        // empty without a bus
  // The accessibility bus, when the session has one (also in env() as AT_SPI_BUS_ADDRESS, for the
  // engines that take it).
  const std::string& accessibility_address() const { return accessibility_address_; }
  const std::string& site_url() const { return site_url_; }  // e.g. http://127.0.0.1:8710
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path home() const { return folder() / "home"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path state_home() const { return home() / ".local/state"; }
  std::filesystem::path data_home() const { return home() / ".local/share"; }
  std::filesystem::path cache_home() const { return home() / ".cache"; }
  std::filesystem::path runtime_dir() const { return folder() / "runtime"; }
  std::filesystem::path log_folder() const { return folder() / "logs"; }
  std::filesystem::path xauthority() const { return folder() / "xauthority"; }
  // The MIT-MAGIC-COOKIE-1 the X server admits.
  const std::string& x_cookie() const { return x_cookie_; }

  // The environment for programs run in this session: the runner's, minus its display, bus and
  // XDG_* settings, plus this session's.
  const Environment& env() const { return env_; }

  // Pids of the helpers the session runs (X server or compositor, window manager, bus, dev site).
  std::vector<pid_t> service_pids() const;

  // Fresh files for a program's output, named after it.
  LogPaths new_log_paths(const std::string& program_name) const;

 private:
  explicit Session(TempFolder folder) : folder_(std::move(folder)) {}

  // A helper that writes one line (its display, its address) to an inherited pipe once it serves.
  struct ReportingService {
    Process process;
    std::string line;
  };
  Result<ReportingService> start_reporting_service(std::vector<std::string> argv,
                                                   Pipe report) const;

  Result<> make_folders();
  Result<> start_x_server(const SessionOptions& options);
  Result<std::filesystem::path> write_xorg_config(const std::vector<Monitor>& monitors) const;
  Result<> start_compositor(const SessionOptions& options);
  Result<std::filesystem::path> write_dbus_config();
  Result<> start_dbus();
  Result<> start_accessibility_bus();
  Result<> start_window_manager();
  Result<> start_devsite(const SessionOptions& options);
  void update_env();

  // Declared first so it is removed last, after every process below has stopped.
  TempFolder folder_;
  std::string x_cookie_;
  std::string display_;
  std::string wayland_display_;
  std::string dbus_address_;
  std::string accessibility_address_;
  std::string site_url_;
  Environment env_;
  mutable int log_count_ = 0;
  // Stopped in reverse order: the dev site and the window manager before the bus and the display.
  std::optional<Process> x_server_;  // or the Wayland compositor
  std::optional<Process> dbus_;
  std::optional<Process> accessibility_bus_;
  std::optional<Process> window_manager_;
  std::optional<Process> devsite_;
};

}  // namespace e2e
