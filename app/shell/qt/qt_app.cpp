#include "qt_app.h"

#include <gio/gio.h>

#include <QIcon>
#include <QImage>
#include <cstdlib>

#include "qt_compositing.h"
#include "qt_display.h"
#include "qt_tray.h"
#include "qt_window.h"
#include "shell/api/asset_origin.h"
#include "shell/api/log.h"
#include "shell/core/timeline.h"
#include "shell/linux/app_lifecycle.h"
#include "shell/linux/global_shortcuts.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"
#include "shell/os/executable.h"
#include "shell/os/install_layout.h"
#include "shell/os/paths.h"

namespace shell::qt {
namespace {

constexpr std::string_view kLogTarget = "shell";

using gtk::call_on_main;
using gtk::on_main_thread;
using gtk::post_to_main;

bool environment_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Chromium's sandbox cannot run in a process of the superuser, whose engine processes would then
// end at once. Whoever runs the app that way on purpose (a test harness) turns the sandbox off.
std::optional<Error> sandbox_problem() {
  // The engine takes the variable as set, whatever its value.
  if (!os::running_as_superuser() || std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) {
    return std::nullopt;
  }
  return Error{
      "the web engine's sandbox does not run as root: start the app as your own user (or, "
      "knowing what that costs, set QTWEBENGINE_DISABLE_SANDBOX=1)"};
}

// Natively on Wayland in a Wayland session, X11 otherwise; QT_QPA_PLATFORM still decides when set.
void choose_platform() {
  if (environment_set("QT_QPA_PLATFORM")) return;
  qputenv("QT_QPA_PLATFORM", environment_set("WAYLAND_DISPLAY") ? "wayland;xcb" : "xcb");
}

// Scroll bars drawn over the page while it scrolls, as the desktop's own (GTK's overlay
// scrolling) draws them, rather than a strip the page loses. Chromium switches come from the
// environment, as Qt reads them; a user's own stay.
void choose_engine_switches() {
  QByteArray switches = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (!switches.contains("OverlayScrollbar")) {
    switches += switches.isEmpty() ? "" : " ";
    switches += "--enable-features=OverlayScrollbar";
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches);
}

// The pages' content on the accessibility bus, as the app's own controls are. On Linux the
// engine builds its accessibility tree only with this set, and even then only while assistive
// technology is active (Qt's accessibility bridge switched on), so it costs nothing otherwise.
void offer_page_accessibility() {
  if (!environment_set("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY")) {
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
  }
}

// Qt reads its own options (and the engine Chromium switches) from the command line: it gets the
// program's name alone, so no argument of a launch (a link, a file) can become one of them, and
// the app's own `-name`: the instance part of the X11 window class, which desktops match to the
// desktop entry (its StartupWMClass), as GTK's program name is.
std::unique_ptr<QApplication> make_application(const std::vector<std::string>& args,
                                               const std::optional<std::string>& identity) {
  static std::string program = args.empty() ? std::string("app") : args.front();
  static std::string name_option = "-name";
  static std::string name = identity.value_or("");
  static int argc = identity ? 3 : 1;
  static char* argv[] = {program.data(), identity ? name_option.data() : nullptr,
                         identity ? name.data() : nullptr, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

// The desktop entry the windows belong to (the Wayland application id). Qt 6 takes a name ending
// in ".desktop" for a file's name and cuts that off, and the identity itself ends so: it is
// handed over once more with the suffix Qt then cuts.
void name_desktop_entry(const std::string& identity) {
  const QString wanted = QString::fromStdString(identity);
  QGuiApplication::setDesktopFileName(wanted);
  if (QGuiApplication::desktopFileName() != wanted) {
    QGuiApplication::setDesktopFileName(wanted + QLatin1String(".desktop"));
  }
  log(LogLevel::Debug, kLogTarget,
      "desktop entry: " + QGuiApplication::desktopFileName().toStdString());
}

// The display server as the log names it on every backend.
std::string display_server_name() {
  const QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QLatin1String("wayland"))) return "Wayland";
  if (platform == QLatin1String("xcb")) return "X11";
  return platform.toStdString();
}

bool drawn_on_x11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Decodes the icon images and makes them every window's icon; failures only cost the icon.
void set_window_icons(const std::vector<std::string>& images) {
  QIcon icon;
  std::string problem = images.empty() ? "no icon images" : "";
  for (const auto& png : images) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                            static_cast<int>(png.size()), "PNG")) {
      problem = "unreadable image";
      continue;
    }
    icon.addPixmap(QPixmap::fromImage(image));
  }
  if (!problem.empty()) log(LogLevel::Warn, kLogTarget, "window icon not loaded: " + problem);
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

}  // namespace

QtApp::QtApp(const ShellConfig& config, std::unique_ptr<QApplication> application,
             std::unique_ptr<QtContext> context, std::unique_ptr<gtk::SingleInstance> instance)
    : application_(std::move(application)),
      args_(config.args),
      identifier_(config.identifier),
      process_identity_(config.process_identity),
      context_(std::move(context)),
      router_(*this, config.command_grants, config.commands),
      instance_(std::move(instance)),
      autostart_(gtk::make_autostart(config)),
      windows_(config.window_state, config.identifier),
      shortcuts_(
          gtk::make_global_shortcuts(drawn_on_x11(), config.identifier, config.product_name)) {
  context_->set_router(&router_);
  context_->permission_prompt = config.permission_prompt;
  const char* mock = std::getenv("SHELL_MOCK_CAPTURE_DEVICES");
  context_->mock_capture_devices = config.test_hooks && mock && std::string_view(mock) == "1";
  // The application decides when it ends, not the last window closing.
  QApplication::setQuitOnLastWindowClosed(false);
  end_signals_.emplace(gtk::end_as_asked(*this, config.on_end_requested));
  gtk::take_later_launches(*this, *instance_, config);
}

QtApp::~QtApp() {
  windows_.clear();
  context_.reset();
}

void QtApp::exit(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  post_to_main([this] {
    if (loop_running_) QApplication::exit(exit_code_);
  });
}

void QtApp::restart() {
  restart_requested_ = true;
  exit(0);
}

void QtApp::run_on_main_thread(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post_to_main(std::move(task));
  }
}

void QtApp::spawn(std::function<void()> task) {
  tasks_.post(std::move(task));
}

// Resolved for every use: the folder may change (or appear) while the application runs.
std::filesystem::path QtApp::config_dir() const {
  return shell::config_dir(identifier_);
}

std::string QtApp::asset_url(const std::string& path) const {
  return std::string(kAssetOrigin) + "/" + path;
}

Status QtApp::open_external(const std::string& url) {
  return gtk::open_with_desktop(url);
}

Result<std::shared_ptr<Window>> QtApp::create_window(const WindowConfig& config) {
  return windows_.create(config, [this](const WindowConfig& made, std::function<void()> on_closed) {
    return QtWindow::create(made, *context_, std::move(on_closed));
  });
}

std::shared_ptr<Window> QtApp::window(const std::string& label) {
  return windows_.find(label);
}

Result<std::shared_ptr<const Icon>> QtApp::load_icon(std::string_view png, std::uint32_t size) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()),
                          "PNG")) {
    return make_error("the icon is no PNG image");
  }
  const int side = static_cast<int>(size);
  if (image.width() != side || image.height() != side) {
    image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return std::shared_ptr<const Icon>(std::make_shared<QtIcon>(std::move(image)));
}

std::vector<std::shared_ptr<Window>> QtApp::all_windows() {
  return windows_.all();
}

Status QtApp::save_window_state() {
  return windows_.save_state();
}

Result<bool> QtApp::autostart_enabled() {
  return autostart_.enabled();
}

Status QtApp::set_autostart(bool enabled) {
  return autostart_.set_enabled(enabled);
}

Result<std::shared_ptr<Tray>> QtApp::create_tray(TrayConfig config) {
  return call_on_main([&] { return create_qt_tray(std::move(config)); });
}

int QtApp::run() {
  if (!quit_requested_) {
    loop_running_ = true;
    const int code = QApplication::exec();
    loop_running_ = false;
    if (!quit_requested_) exit_code_ = code;
  }
  end_signals_.reset();
  windows_.save_state_or_warn();
  if (restart_requested_) {
    windows_.clear();
    gtk::exec_again(args_);
    return 1;
  }
  return exit_code_;
}

Result<std::unique_ptr<Runtime>> build_qt_shell(ShellConfig config) {
  auto instance = std::make_unique<gtk::SingleInstance>();
  if (const auto code = instance->claim(config.identifier, config.args)) {
    return std::unique_ptr<Runtime>(std::make_unique<gtk::FinishedRuntime>(*code));
  }
  const auto claimed = std::chrono::steady_clock::now();

  // The log first: what stops the start below is said there too.
  gtk::start_file_log(config);
  if (auto problem = sandbox_problem()) {
    log(LogLevel::Error, kLogTarget, problem->message);
    return *problem;
  }

  if (config.process_identity) {
    // The desktop matches windows to the desktop entry of the same name through these.
    g_set_prgname(config.process_identity->c_str());
  }
  g_set_application_name(config.product_name.c_str());
  if (auto problem = display_problem()) {
    log(LogLevel::Error, kLogTarget, *problem);
    return make_error(*problem);
  }
  choose_platform();
  choose_engine_switches();
  offer_page_accessibility();
  register_asset_scheme();
  prepare_compositing(qgetenv("QT_QPA_PLATFORM").startsWith("xcb"));
  auto application = make_application(config.args, config.process_identity);
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(config.product_name));
  if (config.process_identity) name_desktop_entry(*config.process_identity);
  const auto display_opened = std::chrono::steady_clock::now();
  const CompositingChoice compositing = choose_compositing();
  gtk::mark_main_thread();

  note_launch();
  note_time("single instance claimed", claimed);
  note_time("display opened", display_opened);
  log(LogLevel::Debug, kLogTarget, "display server: " + display_server_name());
  log(LogLevel::Debug, kLogTarget,
      std::string("compositing: ") +
          (compositing.compositing == Compositing::Processor ? "processor" : "graphics processor") +
          " (" + compositing.reason + ")");
  note_time("compositing chosen");

  set_window_icons(config.window_icons);
  note_time("window icons decoded");
  auto context = std::make_unique<QtContext>(ContextConfig{
      data_dir(config.identifier), cache_dir(config.identifier), std::move(config.assets),
      config.spell_checking_languages, config.notification_origins, config.identifier});
  auto app = std::make_unique<QtApp>(config, std::move(application), std::move(context),
                                     std::move(instance));
  note_time("services made");
  if (config.setup) {
    if (auto ready = config.setup(*app); !ready) return ready.error();
  }
  return std::unique_ptr<Runtime>(std::move(app));
}

}  // namespace shell::qt

namespace shell {
Result<std::unique_ptr<Runtime>> build_shell(ShellConfig config) {
  return qt::build_qt_shell(std::move(config));
}
}  // namespace shell
