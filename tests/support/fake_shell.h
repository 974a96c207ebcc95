// An in-memory shell for unit tests: windows and web views that record what the app asked of
// them, and let a test fire the events a real shell would deliver.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_origin.h"
#include "shell/log.h"
#include "shell/shell.h"

namespace fake {

class FakeWebView final : public shell::WebView {
 public:
  FakeWebView(shell::WebViewConfig config, std::string window_label, shell::LogicalRect bounds);

  shell::WebViewConfig config;
  std::string window;
  bool visible = true;
  bool focused = false;
  shell::PhysicalRect bounds;
  std::string current_url;
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;  // evaluated, in order
  bool history_back = false;
  bool history_forward = false;
  int back_steps = 0;
  int forward_steps = 0;
  std::string agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  bool fail_user_agent = false;
  bool fail_history_hook = false;

  // Delivers the events a real engine would.
  void change_history(bool can_go_back, bool can_go_forward);
  void change_fullscreen(bool fullscreen);

  std::string label() const override { return config.label; }
  std::string window_label() const override { return window; }
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status set_focus() override;
  shell::Status set_bounds(shell::PhysicalRect rect) override;
  shell::Status navigate(const std::string& url) override;
  shell::Status reload() override;
  shell::Status evaluate_script(const std::string& script) override;
  shell::Result<std::string> url() override;
  shell::Result<bool> can_go_back() override;
  shell::Result<bool> can_go_forward() override;
  shell::Status go_back() override;
  shell::Status go_forward() override;
  shell::Result<std::string> user_agent() override;
  shell::Status set_user_agent(const std::string& user_agent) override;
  shell::Status on_history_changed(std::function<void(shell::WebView&)> handler) override;
  shell::Status on_fullscreen_changed(std::function<void(bool)> handler) override;

 private:
  std::vector<std::function<void(shell::WebView&)>> history_handlers_;
  std::vector<std::function<void(bool)>> fullscreen_handlers_;
};

class FakeWindow final : public shell::Window {
 public:
  FakeWindow(shell::WindowConfig config, double scale);

  shell::WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool fail_size = false;
  double scale = 1.0;
  shell::PhysicalSize size;  // the client area while not minimised
  std::vector<shell::PhysicalRect> invalidated;
  std::map<std::string, std::shared_ptr<FakeWebView>> webviews;

  std::shared_ptr<FakeWebView> view(const std::string& label) const;
  // Delivers a window event to the handlers; returns what they decided.
  shell::WindowEventContext fire(const shell::WindowEvent& event);

  std::string label() const override { return config.label; }
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status set_focus() override;
  shell::Result<bool> is_minimized() override { return minimized; }
  shell::Status unminimize() override;
  shell::Status set_fullscreen(bool on) override;
  shell::Status request_attention() override { return {}; }
  shell::Result<bool> is_visible() override { return visible; }
  shell::Result<bool> is_focused() override { return focused; }
  shell::Result<shell::PhysicalSize> inner_size() override;
  shell::Result<double> scale_factor() override;
  shell::Status invalidate(shell::PhysicalRect rect) override;
  shell::Result<std::shared_ptr<shell::WebView>> add_webview(shell::WebViewConfig config,
                                                             shell::LogicalRect bounds) override;
  std::shared_ptr<shell::WebView> webview(const std::string& label) override;
  shell::Status on_event(
      std::function<void(const shell::WindowEvent&, shell::WindowEventContext&)> handler) override;

 private:
  std::vector<std::function<void(const shell::WindowEvent&, shell::WindowEventContext&)>> handlers_;
};

class FakeApp final : public shell::App {
 public:
  explicit FakeApp(std::vector<std::string> args = {"vesperia"});

  std::vector<std::string> arguments;
  std::filesystem::path configuration_dir;
  std::optional<std::string> identity = "app.vesperia.desktop";
  double scale = 1.0;  // of windows created from now on
  bool fail_window_creation = false;
  std::optional<int> exit_code;
  bool restarted = false;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;

  std::shared_ptr<FakeWindow> fake_window(const std::string& label) const;

  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }
  // Runs at once on the calling thread; tasks from several threads take turns, as they would
  // on one main thread.
  void run_on_main_thread(std::function<void()> task) override {
    std::lock_guard turn(main_thread_);
    task();
  }
  void spawn(std::function<void()> task) override { task(); }
  std::vector<std::string> args() const override { return arguments; }
  std::filesystem::path config_dir() const override { return configuration_dir; }
  std::optional<std::string> process_identity() const override { return identity; }
  std::string asset_url(const std::string& path) const override {
    return std::string(shell::kAssetOrigin) + "/" + path;
  }
  std::vector<std::string> opened_externally;
  bool fail_open_external = false;
  shell::Status open_external(const std::string& url) override {
    if (fail_open_external) return shell::make_error("no handler");
    opened_externally.push_back(url);
    return {};
  }
  shell::Result<std::shared_ptr<shell::Window>> create_window(
      const shell::WindowConfig& config) override;
  std::shared_ptr<shell::Window> window(const std::string& label) override;

  int window_state_saves = 0;
  bool autostart = false;
  bool fail_autostart = false;
  shell::Status save_window_state() override {
    ++window_state_saves;
    return {};
  }
  shell::Result<bool> autostart_enabled() override {
    if (fail_autostart) return shell::make_error("autostart unavailable");
    return autostart;
  }
  shell::Status set_autostart(bool enabled) override {
    if (fail_autostart) return shell::make_error("autostart unavailable");
    autostart = enabled;
    return {};
  }

 private:
  std::recursive_mutex main_thread_;
};

// A web view configuration with only its label set.
inline shell::WebViewConfig view_config(std::string label) {
  shell::WebViewConfig config;
  config.label = std::move(label);
  return config;
}

// Captures log records as "[LEVEL][target] message" while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace fake
