/*
 * Builds a private desktop for one test in a temporary folder: home folders, a display server and,
 * as the options ask, a session bus, an accessibility bus, a window manager and a dev site. The
 * steps run in a fixed order because later programs need what earlier ones provide. A step that
 * yields an address stores it in a field and calls update_env(), which recomputes the whole
 * environment from those fields. The display server on X11 and the session bus report their
 * address through a pipe; the others are polled until they answer or exit. The first failure ends
 * the start, and its message usually carries the program's output.
 */
#include "session.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine.h"
#include "files.h"
#include "posix.h"
#include "wait.h"
#include "wayland.h"
#include "x11.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The limit for one wait, not for the whole start: start_compositor() alone may use it twice, once
// for the socket and once for the desktop.
constexpr auto kStartTimeout = 30s;

// Returns 16 raw bytes, the 128 bits that MIT-MAGIC-COOKIE-1 uses. They may include zero bytes, so
// the cookie must be handled by its length and not as a C string.
Result<std::string> random_cookie() {
  std::string cookie(16, '\0');
  // An error (-1) and a short read both count as failure, so a partly filled cookie is not used.
  if (::getrandom(cookie.data(), cookie.size(), 0) != static_cast<ssize_t>(cookie.size()))
    return Error{"getrandom: " + errno_text(errno)};
  return cookie;
}

// Appends the length as two bytes, high byte first, and then the field. The 18 characters of
// "MIT-MAGIC-COOKIE-1" are preceded by 0x00 0x12. Two bytes hold lengths up to 65535; the fields
// written here have 0, 18 and 16.
void append_counted(std::string& out, std::string_view field) {
  out += static_cast<char>(field.size() >> 8);
  out += static_cast<char>(field.size() & 0xff);
  out += field;
}

// One Xauthority entry that matches any host and display number (FamilyWild), so it can be written
// before the server has picked its display; the server reads every cookie of its -auth file.
Result<> write_xauthority(const std::filesystem::path& path, const std::string& cookie) {
  // These two bytes are the family, 0xffff, and carry no length of their own. The whole entry is 2
  // + 2 + 2 + (2 + 18) + (2 + 16) = 44 bytes.
  std::string entry = "\xff\xff";
  append_counted(entry, "");  // address
  append_counted(entry, "");  // display number
  append_counted(entry, "MIT-MAGIC-COOKIE-1");
  append_counted(entry, cookie);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << entry;
  // Flushing here brings out a write error while it can still be reported; a file that could not
  // be opened fails the same test.
  if (!out.flush()) return Error{"cannot write " + path.string()};
  return {};
}

// Names the variables that would lead a program to the desktop of whoever runs the tests. The XDG_
// prefix takes out the whole family, and update_env() puts back the ones the session defines
// itself.
bool is_runner_desktop_variable(std::string_view name) {
  return name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" ||
         name == "XAUTHORITY" || name == "SESSION_MANAGER" || name == "AT_SPI_BUS_ADDRESS" ||
         name.starts_with("XDG_");
}

Environment runner_environment_without_desktop() {
  Environment env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // Only the first equals sign separates, so "A=b=c" gives the name A and the value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const auto name = text.substr(0, equals);
    // emplace() keeps the first value if a name occurs twice.
    if (!is_runner_desktop_variable(name)) env.emplace(name, text.substr(equals + 1));
  }
  return env;
}

// Reads both output files at the moment of the call, so it must run while the process object still
// exists.
std::string with_output(const std::string& message, const Process& process) {
  return message + "\n--- stderr ---\n" + process.stderr_text() + "--- stdout ---\n" +
         process.stdout_text();
}

// Waits for `pattern` in the process's stdout while it runs; the first submatch.
Result<std::string> wait_for_ready_line(Process& process, const std::regex& pattern) {
  std::smatch match;
  std::string line;
  const bool seen = wait_until(
      [&] {
        const auto text = process.stdout_text();
        // The submatch is copied out at once, because `match` points into `text`, which is gone
        // when this call of the lambda returns.
        if (std::regex_search(text, match, pattern)) line = match[1];
        return !line.empty() || !process.running();
      },
      kStartTimeout);
  // The line decides, not `seen` or whether the process still runs: a program that printed it and
  // then exited counts as ready here. With no line, `seen` tells an exit from a timeout.
  if (line.empty())
    return Error{
        with_output(seen ? "it exited before it was ready" : "it never got ready", process)};
  return line;
}

// Whether a client could connect to the Unix socket now.
bool socket_accepts(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Zeroing the address also ends the path, since the copy below adds no terminator.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  // A path as long as the field is refused too, which leaves room for the final zero byte. On
  // Linux the field has 108 bytes, so 107 characters is the longest path that passes.
  if (text.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return false;
  }
  std::copy(text.begin(), text.end(), address.sun_path);
  // The connection is only a probe and is closed without sending anything; the server sees a
  // client that comes and leaves.
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

// Only the exact value "wayland" selects Wayland; an unset variable or other text gives X11.
DisplayServer display_server_from_environment() {
  const char* asked = std::getenv("E2E_DISPLAY_SERVER");
  return asked && std::string_view(asked) == "wayland" ? DisplayServer::wayland
                                                       : DisplayServer::x11;
}

// The path is a macro, fixed when the harness is compiled.
std::filesystem::path default_repo_root() {
  return E2E_REPO_ROOT;
}

Result<TempFolder> TempFolder::create(const std::string& prefix) {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp() replaces the six X in place, so afterwards `pattern` holds the real name. It creates
  // the folder with access for its owner only.
  if (!::mkdtemp(pattern.data())) return Error{"mkdtemp " + pattern + ": " + errno_text(errno)};
  return TempFolder(pattern);
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  // Without this test, assigning a folder to itself would delete it from disk.
  if (this != &other) {
    remove();
    // The other object is left with an empty path, for which remove() does nothing, so just one
    // object deletes the folder.
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempFolder::remove() {
  if (path_.empty()) return;
  // Failures are dropped, so what cannot be deleted stays behind without failing the test.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

Result<Session> Session::start(const SessionOptions& options) {
  auto folder = TempFolder::create("vesperia-e2e-");
  if (!folder) return Error{folder.error()};
  // The session takes the folder before anything starts in it. If a later step fails, destroying
  // this local object also stops the services already stored in it.
  Session session(std::move(*folder));
  // The lambda lets each step leave early with its own error, which is turned into a
  // Result<Session> in one place below.
  const auto started = [&]() -> Result<> {
    if (auto made = session.make_folders(); !made) return made;
    const bool wayland = options.display_server == DisplayServer::wayland;
    if (auto display =
            wayland ? session.start_compositor(options) : session.start_x_server(options);
        !display)
      return display;
    if (options.dbus)
      if (auto bus = session.start_dbus(); !bus) return bus;
    // Accessibility without a session bus is skipped without an error, because the launcher has to
    // own a name on that bus.
    if (options.dbus && options.accessibility)
      if (auto bus = session.start_accessibility_bus(); !bus) return bus;
    // Under Wayland the compositor manages the windows itself, so the option has no effect there.
    if (options.window_manager && !wayland)
      if (auto wm = session.start_window_manager(); !wm) return wm;
    if (options.devsite)
      if (auto site = session.start_devsite(options); !site) return site;
    return {};
  }();
  if (!started) return Error{started.error()};
  return session;
}

Result<> Session::make_folders() {
  const std::filesystem::path folders[] = {home(),       config_home(), state_home(), data_home(),
                                           cache_home(), runtime_dir(), log_folder()};
  for (const auto& folder : folders) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Error{"cannot create " + folder.string() + ": " + error.message()};
  }
  // Programs refuse a runtime folder that others could read.
  if (::chmod(runtime_dir().c_str(), 0700) != 0 || ::chmod(home().c_str(), 0700) != 0)
    return Error{"chmod: " + errno_text(errno)};
  auto cookie = random_cookie();
  if (!cookie) return Error{cookie.error()};
  x_cookie_ = *cookie;
  // The file has to be there before the X server starts, as its path goes on the server's command
  // line.
  if (auto written = write_xauthority(xauthority(), x_cookie_); !written) return written;
  // The first environment, with no display or bus yet; the display server is started with it.
  update_env();
  return {};
}

Result<Session::ReportingService> Session::start_reporting_service(std::vector<std::string> argv,
                                                                   Pipe report) const {
  // Copied first, because `argv` is moved into the spawn options below while the name is still
  // needed for the error message.
  const std::string name = argv.front();
  const auto logs = new_log_paths(name);
  // The caller has already written the number of the pipe's write end into `argv`, so the child
  // must inherit that descriptor under the same number.
  auto service = Process::spawn(SpawnOptions{.argv = std::move(argv),
                                             .env = env_,
                                             .working_directory = folder(),
                                             .stdout_path = logs.stdout_path,
                                             .stderr_path = logs.stderr_path,
                                             .inherited_fd = report.write_end.get()});
  if (!service) return Error{service.error()};
  report.write_end.reset();  // the service holds the only writer: its exit ends the wait
  const auto line = read_line(report.read_end, kStartTimeout);
  // Covers both a service that exits without reporting and one that stays silent until the
  // timeout; the output shows which it was.
  if (!line) return Error{with_output(name + ": " + line.error(), *service)};
  return ReportingService{std::move(*service), *line};
}

// A configuration of the dummy video driver with one virtual output per monitor, each at its
// place, and no input devices but the server's own (XTest's among them).
Result<std::filesystem::path> Session::write_xorg_config(
    const std::vector<Monitor>& monitors) const {
  // These grow to the smallest screen, measured from 0,0, that contains all monitors. A 1920x1080
  // monitor at 0,0 and a 1280x1024 one at 1920,0 give 3200 by 1080.
  int width = 0, height = 0;
  std::ostringstream config;
  config << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\nEndSection\n";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    width = std::max(width, m.x + m.width);
    height = std::max(height, m.y + m.height);
    // Any timings give a mode of that size; these are 60 Hz with small blanking intervals.
    const int h_total = m.width + 160, v_total = m.height + 30;
    // The pixel clock in MHz. For 1920x1080 the totals are 2080 and 1110, and 2080 * 1110 * 60 /
    // 1e6 is 138.528.
    const double clock = h_total * v_total * 60 / 1e6;
    const std::string mode = std::to_string(m.width) + "x" + std::to_string(m.height);
    // The Modeline numbers must rise along each axis: visible size, sync start, sync end, total.
    // For 1920x1080 they are 1920 1968 2000 2080 and 1080 1083 1088 1110.
    config << "Section \"Monitor\"\n  Identifier \"monitor" << i << "\"\n"
           << "  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
           << "  Modeline \"" << mode << "\" " << clock << " " << m.width << " " << m.width + 48
           << " " << m.width + 80 << " " << h_total << " " << m.height << " " << m.height + 3 << " "
           << m.height + 8 << " " << v_total << " +hsync +vsync\n"
           << "  Option \"PreferredMode\" \"" << mode << "\"\n"
           << "  Option \"Position\" \"" << m.x << " " << m.y << "\"\n"
           << "  Option \"Enable\" \"true\"\n"
           << "  Option \"Primary\" \"" << (m.primary ? "true" : "false") << "\"\nEndSection\n";
  }
  config << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 256000\n";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // Ties the driver's output number i to the Monitor section of the same index; without it the
    // section's mode and position would not reach that output.
    config << "  Option \"Monitor-DUMMY" << i << "\" \"monitor" << i << "\"\n";
  }
  // The screen names monitor0, so the list must have at least one monitor; start_x_server() calls
  // this only when it does.
  config << "EndSection\nSection \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n"
         << "  Monitor \"monitor0\"\n  DefaultDepth 24\n  SubSection \"Display\"\n"
         << "    Depth 24\n    Virtual " << width << " " << height << "\n  EndSubSection\n"
         << "EndSection\n";
  const auto path = folder() / "xorg.conf";
  std::ofstream(path) << config.str();
  // The stream above is a temporary, closed by the end of its statement, so the file is complete
  // here. Comparing its content catches a failed open as well as a short write.
  if (read_file(path) != config.str()) return Error{"cannot write " + path.string()};
  return path;
}

Result<> Session::start_x_server(const SessionOptions& options) {
  auto report = make_pipe();
  if (!report) return Error{report.error()};
  const std::string fd = std::to_string(report->write_end.get());
  // -displayfd: the server picks a free display and reports it once it accepts connections.
  std::vector<std::string> argv{"-displayfd",          fd,        "-nolisten", "tcp", "-auth",
                                xauthority().string(), "-noreset"};
  if (options.monitors.empty()) {
    const std::string screen =
        std::to_string(options.screen_width) + "x" + std::to_string(options.screen_height) + "x24";
    // The program goes in front of the options that both servers share. Without a monitor list
    // Xvfb gives one plain screen; with one, Xorg and the dummy driver give several outputs.
    argv.insert(argv.begin(), {"Xvfb", "-screen", "0", screen});
  } else {
    auto config = write_xorg_config(options.monitors);
    if (!config) return Error{config.error()};
    argv.insert(argv.begin(), {"Xorg", "-config", config->string(), "-logfile",
                               (log_folder() / "Xorg.log").string(), "-novtswitch", "-sharevts"});
  }
  auto server = start_reporting_service(std::move(argv), std::move(*report));
  if (!server) return Error{server.error()};
  x_server_ = std::move(server->process);
  // The server reports a bare number: 3 becomes ":3".
  display_ = ":" + server->line;
  update_env();
  return {};
}

// Headless Weston with its desktop shell, drawing in memory (pixman) so the screen can be read
// back; --debug admits the screenshooter. The socket appears once it accepts clients.
Result<> Session::start_compositor(const SessionOptions& options) {
  const std::string socket_name = "wayland-e2e";
  // A plain background and no animations: what the screen shows is the windows, as they are.
  const auto config = folder() / "weston.ini";
  char background[16];
  // The leading ff makes the colour opaque. Ten characters and the final zero fit well within the
  // 16 bytes.
  std::snprintf(background, sizeof background, "0xff%06x", kWaylandBackground);
  std::ofstream(config) << "[core]\nidle-time=0\n[shell]\nbackground-color=" << background
                        << "\nstartup-animation=none\nanimation=none\nclose-animation=none\n"
                           "focus-animation=none\n";
  auto compositor =
      Process::start(*this, {"weston", "--backend=headless-backend.so", "--use-pixman",
                             "--config=" + config.string(), "--debug", "--socket=" + socket_name,
                             "--width=" + std::to_string(options.screen_width),
                             "--height=" + std::to_string(options.screen_height)});
  if (!compositor) return Error{compositor.error()};
  const auto socket = runtime_dir() / socket_name;
  const bool ready =
      wait_until([&] { return socket_accepts(socket) || !compositor->running(); }, kStartTimeout);
  // The wait also succeeds when the compositor has exited, so whether it still runs is asked again
  // here.
  if (!ready || !compositor->running())
    return Error{with_output("weston did not start", *compositor)};
  // The same field holds whichever display server the session has, X11 or Wayland.
  x_server_ = std::move(*compositor);
  // Set before the wait below, which passes this session to wayland_screenshot(). A filled name is
  // also what switches update_env() to Wayland.
  wayland_display_ = socket_name;
  update_env();
  // Its shell draws the desktop a moment later, as a client of its own.
  const bool drawn = wait_until(
      [&] {
        const auto shot = wayland_screenshot(*this);
        // The middle pixel stands for the desktop. A failed screenshot only means another try,
        // until the timeout.
        return shot && shot->at(shot->width / 2, shot->height / 2) == kWaylandBackground;
      },
      kStartTimeout);
  if (!drawn) return Error{with_output("weston's shell drew no desktop", *x_server_)};
  return {};
}

// The private bus's own configuration: the system's session configuration would let D-Bus start
// whatever services the host has installed (a notification daemon, for one) on this bus. Here
// only the session's own, empty, service folder is searched, so nothing starts that a test did not
// start itself.
Result<std::filesystem::path> Session::write_dbus_config() {
  const auto services = folder() / "dbus-services";
  std::error_code ec;
  std::filesystem::create_directories(services, ec);
  if (ec) return Error{"cannot make " + services.string() + ": " + ec.message()};
  const auto config = folder() / "dbus-session.conf";
  std::ofstream out(config);
  // The policy lets any client own any name, send to any other and listen in on messages, so a
  // test can play a desktop service itself or watch the traffic.
  out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path="
      << (runtime_dir() / "bus").string()
      << "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <servicedir>"
      << services.string()
      << "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  // Closing before the check writes out what is still buffered, so a late write error is noticed
  // too.
  out.close();
  if (!out) return Error{"cannot write " + config.string()};
  return config;
}

Result<> Session::start_dbus() {
  auto config = write_dbus_config();
  if (!config) return Error{config.error()};
  auto report = make_pipe();
  if (!report) return Error{report.error()};
  const std::string fd = std::to_string(report->write_end.get());
  // --nofork keeps the daemon as the very process held here; if it went to the background, the
  // session would be watching a parent that had exited.
  auto bus = start_reporting_service({"dbus-daemon", "--config-file=" + config->string(),
                                      "--nofork", "--nopidfile", "--print-address=" + fd},
                                     std::move(*report));
  if (!bus) return Error{bus.error()};
  dbus_ = std::move(bus->process);
  dbus_address_ = bus->line;
  update_env();
  return {};
}

// The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus, whose
// address it then gives out; the registry is started on that bus when first asked for.
Result<> Session::start_accessibility_bus() {
  // The launcher finds the session bus through env_, so start_dbus() must have succeeded and
  // updated it before this.
  auto launcher =
      Process::start(*this, {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
  if (!launcher) return Error{launcher.error()};
  accessibility_bus_ = std::move(*launcher);
  std::string address;
  const bool ready = wait_until(
      [&] {
        // An exited launcher ends the wait early; the check after the loop turns that into an
        // error.
        if (!accessibility_bus_->running()) return true;
        auto answer = Process::start(
            *this, {"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                    "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"});
        // A call still running after five seconds gives nullopt, which also differs from 0, so it
        // counts as a failed try. The next round starts a new gdbus.
        if (!answer || answer->wait_exit(std::chrono::seconds(5)) != 0) return false;
        // ('unix:path=/tmp/dbus-…,guid=…',)
        const auto text = answer->stdout_text();
        const auto open = text.find('\'');
        const auto close = text.rfind('\'');
        // Refuses an answer with no quotes or with just one, where both searches find the same
        // place.
        if (open == std::string::npos || close <= open) return false;
        // In ('unix:path=/tmp/a',) the quotes are at 1 and 18, so 16 characters are taken from
        // position 2. An empty pair of quotes gives an empty address, which is refused below.
        address = text.substr(open + 1, close - open - 1);
        return true;
      },
      kStartTimeout);
  if (!ready || !accessibility_bus_->running() || address.empty())
    return Error{with_output("at-spi-bus-launcher did not start", *accessibility_bus_)};
  accessibility_address_ = address;
  // From here on programs get the accessibility bus address in place of NO_AT_BRIDGE.
  update_env();
  return {};
}

Result<> Session::start_window_manager() {
  auto wm = Process::start(*this, {"openbox", "--sm-disable"});
  if (!wm) return Error{wm.error()};
  window_manager_ = std::move(*wm);
  // A client connection of the harness's own, used to ask whether the manager has taken over. It
  // closes when this method returns, while the manager stays in its field.
  auto display = Display::open(*this);
  if (!display) return Error{display.error()};
  const bool ready =
      wait_until([&] { return display->window_manager_ready() || !window_manager_->running(); },
                 kStartTimeout);
  if (!ready || !window_manager_->running())
    return Error{with_output("openbox did not take over the display", *window_manager_)};
  return {};
}

Result<> Session::start_devsite(const SessionOptions& options) {
  const auto root = options.repo_root.empty() ? default_repo_root() : options.repo_root;
  const auto script = root / "devsite" / "server.js";
  // Checked first so that a wrong repository root is reported as such, and not as a failure of
  // node.
  if (!std::filesystem::exists(script)) return Error{"no dev site at " + script.string()};
  std::vector<std::string> argv = {"node",           script.string(),
                                   "--port",         std::to_string(options.devsite_port),
                                   "--foreign-host", "127.0.0.2"};
  if (!options.devsite_media.empty()) {
    argv.insert(argv.end(), {"--media-dir", options.devsite_media.string()});
  }
  auto site = Process::start(*this, argv);
  if (!site) return Error{site.error()};
  devsite_ = std::move(*site);
  // The address is taken from what the server prints, not put together from the port option.
  const auto url =
      wait_for_ready_line(*devsite_, std::regex(R"(devsite listening on (http://\S+))"));
  if (!url) return Error{"dev site: " + url.error()};
  site_url_ = *url;
  while (site_url_.ends_with('/')) site_url_.pop_back();
  return {};
}

// Starts again from the runner's variables on every call, so nothing from an earlier state
// lingers. Order matters: later assignments win over earlier ones. Programs already running keep
// the environment they were started with.
void Session::update_env() {
  env_ = runner_environment_without_desktop();
  env_["HOME"] = home().string();
  env_["XDG_CONFIG_HOME"] = config_home().string();
  env_["XDG_STATE_HOME"] = state_home().string();
  env_["XDG_DATA_HOME"] = data_home().string();
  env_["XDG_CACHE_HOME"] = cache_home().string();
  env_["XDG_RUNTIME_DIR"] = runtime_dir().string();
  if (accessibility_address_.empty()) {
    env_["NO_AT_BRIDGE"] = "1";
  } else {
    // The runner's own values for these two pass the desktop filter, so they must be taken out or
    // they could still turn accessibility off.
    env_.erase("NO_AT_BRIDGE");
    env_.erase("GTK_A11Y");
    env_["AT_SPI_BUS_ADDRESS"] = accessibility_address_;
  }
  if (!wayland_display_.empty()) {
    env_["WAYLAND_DISPLAY"] = wayland_display_;
    env_["XDG_SESSION_TYPE"] = "wayland";
    env_["GDK_BACKEND"] = "wayland";
  } else {
    env_["XAUTHORITY"] = xauthority().string();
    env_["GDK_BACKEND"] = "x11";
  }
  if (!display_.empty()) env_["DISPLAY"] = display_;
  const EngineSessionFacts facts{.wayland = !wayland_display_.empty(),
                                 .accessibility = !accessibility_address_.empty(),
                                 .as_root = ::geteuid() == 0};
  // The engine's values replace those set above. The removal comes after, so a variable in both
  // lists ends up unset.
  for (auto& [name, value] : engine_session_environment(engine(), facts)) env_[name] = value;
  for (const auto name : engine_session_variables_unset(engine())) env_.erase(std::string(name));
  // Set last, so the session's bus address holds whatever the engine's lists contain.
  if (!dbus_address_.empty()) env_["DBUS_SESSION_BUS_ADDRESS"] = dbus_address_;
}

std::vector<pid_t> Session::service_pids() const {
  std::vector<pid_t> pids;
  // Services that were not started are left out, so a position in the result does not identify a
  // service. A pid stays listed after its process has exited.
  for (const auto* process : {&x_server_, &dbus_, &accessibility_bus_, &window_manager_, &devsite_})
    if (*process) pids.push_back((*process)->pid());
  return pids;
}

LogPaths Session::new_log_paths(const std::string& program_name) const {
  // The counter rises before use, so two runs of the same program get different files. From a
  // count of 0, Xvfb gets "1-Xvfb.stdout" and "1-Xvfb.stderr".
  const std::string stem = std::to_string(++log_count_) + "-" + program_name;
  return {log_folder() / (stem + ".stdout"), log_folder() / (stem + ".stderr")};
}

}  // namespace e2e
