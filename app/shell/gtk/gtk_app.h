// The application handle over GTK: windows by label, the event loop, exit and restart.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_router.h"
#include "shell/api/config.h"
#include "shell/api/shell.h"
#include "shell/core/task_runner.h"
#include "shell/linux/dbus_notifier.h"
#include "shell/linux/end_signals.h"
#include "shell/linux/single_instance.h"
#include "shell/linux/window_registry.h"
#include "shell/os/autostart.h"
#include "web_context.h"

namespace shell::gtk {

class GtkShellWindow;

// Both faces of one object: the application's handle and the runtime that the launcher runs.
// Members are destroyed in reverse order of declaration, so what others refer to must be declared
// before them.
class GtkApp final : public App, public Runtime {
 public:
  GtkApp(const ShellConfig& config, std::unique_ptr<WebContext> context,
         std::unique_ptr<SingleInstance> instance);
  ~GtkApp() override;

  // App
  void exit(int code) override;
  void restart() override;
  void run_on_main_thread(std::function<void()> task) override;
  void spawn(std::function<void()> task) override;
  // A copy; the member is kept whole, since a restart passes it on to the new process.
  std::vector<std::string> args() const override { return args_; }
  std::filesystem::path config_dir() const override;
  std::optional<std::string> process_identity() const override { return process_identity_; }
  std::string asset_url(const std::string& path) const override;
  Status open_external(const std::string& url) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  std::shared_ptr<Window> window(const std::string& label) override;
  Result<std::shared_ptr<const Icon>> load_icon(std::string_view png, std::uint32_t size) override;
  std::vector<std::shared_ptr<Window>> all_windows() override;
  Notifier* notifier() override { return &notifier_; }
  Status save_window_state() override;
  Result<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;
  Result<std::shared_ptr<Tray>> create_tray(TrayConfig config) override;
  GlobalShortcuts& global_shortcuts() override { return *shortcuts_; }

  // Runtime
  int run() override;

 private:
  std::vector<std::string> args_;
  std::string identifier_;
  std::optional<std::string> process_identity_;
  // Windows are created with a reference to this context, so it is declared before windows_ and
  // outlives them.
  std::unique_ptr<WebContext> context_;
  CommandRouter router_;
  std::unique_ptr<SingleInstance> instance_;
  Autostart autostart_;
  WindowRegistry<GtkShellWindow> windows_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  TaskRunner tasks_;
  DbusNotifier notifier_;
  // This and the two flags below are atomic because exit and restart may be called from any
  // thread, while run reads them on the main one.
  std::atomic<int> exit_code_ = 0;
  std::atomic<bool> quit_requested_ = false;
  std::atomic<bool> restart_requested_ = false;
  // Not atomic: it is written by run and read by the task that exit posts, both on the main
  // thread.
  bool loop_running_ = false;
  // Until the event loop has ended.
  std::optional<EndSignals> end_signals_;
};

}  // namespace shell::gtk
