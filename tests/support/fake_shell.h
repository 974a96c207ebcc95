// An in-memory shell for unit tests: windows and web views that record what the app asked of
// them, and let a test fire the events a real shell would deliver.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/api/asset_origin.h"
#include "shell/api/log.h"
#include "shell/api/shell.h"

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
  int reloads = 0;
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
  // The main frame commits a page at `url`.
  void commit(const std::string& url);
  // The view's engine process ends (the scripts for new documents stay in config); like the
  // engine, the view no longer tells the address of the page it showed.
  void end_process(shell::ProcessEndReason reason);

  std::string label() const override { return config.label; }
  std::string window_label() const override { return window; }
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status set_focus() override;
  shell::Result<bool> has_focus() override { return focused; }
  shell::Status set_bounds(shell::PhysicalRect rect) override;
  shell::Status navigate(const std::string& url) override;
  shell::Status reload() override;
  shell::Status evaluate_script(const std::string& script) override;
  shell::Result<std::string> url() override;
  shell::Status set_main_frame_scripts(std::vector<std::string> sources) override;
  shell::Result<bool> can_go_back() override;
  shell::Result<bool> can_go_forward() override;
  shell::Status go_back() override;
  shell::Status go_forward() override;
  shell::Result<std::string> user_agent() override;
  shell::Status set_user_agent(const std::string& user_agent) override;
  shell::Status on_history_changed(std::function<void(shell::WebView&)> handler) override;
  shell::Status on_fullscreen_changed(std::function<void(bool)> handler) override;
  bool fail_page_notifications = false;
  std::function<void(std::shared_ptr<shell::PageNotification>)> page_notification_handler;
  shell::Status on_page_notification(
      std::function<void(std::shared_ptr<shell::PageNotification>)> handler) override;

 private:
  std::vector<std::function<void(shell::WebView&)>> history_handlers_;
  std::vector<std::function<void(bool)>> fullscreen_handlers_;
};

class FakeOverlay final : public shell::Overlay {
 public:
  explicit FakeOverlay(shell::OverlayConfig cfg) : config(std::move(cfg)) {}

  shell::OverlayConfig config;
  shell::PhysicalRect bounds;
  bool visible = false;
  int paints_requested = 0;

  // What the overlay shows now: the app's drawing for its size.
  shell::Drawing paint() const;
  // Delivers pointer input as the platform would, in overlay coordinates.
  void pointer(shell::PointerEvent::Kind kind, double x, double y,
               shell::PointerButton button = shell::PointerButton::Primary);

  std::string label() const override { return config.label; }
  shell::Status set_bounds(shell::PhysicalRect rect) override;
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status invalidate() override;

  // The control that has the keyboard focus, none while the overlay has not.
  std::optional<std::size_t> focused;
  shell::Status focus_control(std::size_t index) override;
  shell::Result<bool> has_focus() override { return focused.has_value(); }
  // The controls as the platform reads them now.
  std::vector<shell::OverlayControl> controls() const;
};

class FakeIcon final : public shell::Icon {
 public:
  explicit FakeIcon(std::uint32_t size) : size_(size) {}
  std::uint32_t size() const override { return size_; }

 private:
  std::uint32_t size_;
};

// A page's notification: records what the app reported to the page.
class FakePageNotification final : public shell::PageNotification {
 public:
  FakePageNotification(std::string title, std::string body)
      : title_(std::move(title)), body_(std::move(body)) {}
  int shown = 0;
  int clicked = 0;
  std::string title() const override { return title_; }
  std::string body() const override { return body_; }
  void report_shown() override { ++shown; }
  void report_clicked() override { ++clicked; }

 private:
  std::string title_, body_;
};

// The desktop notification service: records what it was asked to show; a test answers for the
// service and picks actions.
class FakeNotifier final : public shell::Notifier {
 public:
  struct Shown {
    shell::DesktopNotification notification;
    shell::NotificationCallbacks callbacks;
  };
  std::vector<Shown> shown;
  std::optional<std::string> refuse;  // the service's error, when it refuses

  void show(shell::DesktopNotification notification,
            shell::NotificationCallbacks callbacks) override {
    if (callbacks.on_result) {
      callbacks.on_result(refuse ? shell::Status(shell::make_error(*refuse)) : shell::Status{});
    }
    if (!refuse) shown.push_back({std::move(notification), std::move(callbacks)});
  }
  // The user picks the action on the notification shown `index`-th.
  void pick(std::size_t index, const std::string& action) {
    shown.at(index).callbacks.on_action(action);
  }
};

class FakeWindow final : public shell::Window {
 public:
  FakeWindow(shell::WindowConfig config, double scale);

  shell::WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool shown_minimized = false;  // hidden while minimised: shown minimised again
  bool fullscreen = false;
  bool focused = false;
  bool fail_size = false;
  double scale = 1.0;
  shell::PhysicalSize size;  // the client area while not minimised
  std::vector<shell::PhysicalRect> invalidated;
  std::map<std::string, std::shared_ptr<FakeWebView>> webviews;
  bool maximized = false;
  int close_requests = 0;
  bool closed = false;                    // a close request that no handler prevented
  std::vector<std::uint32_t> icon_sizes;  // of the icons last set
  std::optional<shell::FrameColors> frame_colors;
  std::map<std::string, std::shared_ptr<FakeOverlay>> overlays;

  std::shared_ptr<FakeWebView> view(const std::string& label) const;
  std::shared_ptr<FakeOverlay> fake_overlay(const std::string& label) const;
  // Delivers a window event to the handlers; returns what they decided.
  shell::WindowEventContext fire(const shell::WindowEvent& event);

  std::string label() const override { return config.label; }
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status set_focus() override;
  shell::Result<bool> is_minimized() override { return minimized; }
  shell::Status unminimize() override;
  shell::Status set_fullscreen(bool on) override;
  int attention_requests = 0;
  shell::Status request_attention() override {
    ++attention_requests;
    return {};
  }
  shell::Result<bool> is_visible() override { return visible; }
  shell::Result<bool> is_focused() override { return focused; }
  shell::Status minimize() override;
  shell::Result<bool> is_maximized() override { return maximized; }
  shell::Status maximize() override;
  shell::Status unmaximize() override;
  shell::Status request_close() override;
  shell::Status set_icons(const std::vector<std::shared_ptr<const shell::Icon>>& icons) override;
  shell::Status set_frame_colors(const shell::FrameColors& colors) override;
  shell::Result<shell::PhysicalSize> inner_size() override;
  shell::Result<double> scale_factor() override;
  shell::Status invalidate(shell::PhysicalRect rect) override;
  shell::Result<std::shared_ptr<shell::WebView>> add_webview(shell::WebViewConfig config,
                                                             shell::LogicalRect bounds) override;
  std::shared_ptr<shell::WebView> webview(const std::string& label) override;
  shell::Result<std::shared_ptr<shell::Overlay>> add_overlay(shell::OverlayConfig config) override;
  std::shared_ptr<shell::Overlay> overlay(const std::string& label) override;
  shell::Status on_event(
      std::function<void(const shell::WindowEvent&, shell::WindowEventContext&)> handler) override;
  shell::Status on_focus_cycle(std::function<void(bool backward)> handler) override;
  // Presses F6 (Shift+F6: backward); false when no handler takes the key.
  bool press_focus_cycle(bool backward = false);

 private:
  std::vector<std::function<void(const shell::WindowEvent&, shell::WindowEventContext&)>> handlers_;
  std::vector<std::function<void(bool)>> focus_cycle_handlers_;
};

class FakeMenuItem final : public shell::MenuItem {
 public:
  explicit FakeMenuItem(shell::MenuEntry initial) : entry(std::move(initial)) {}
  shell::MenuEntry entry;  // its current label and check mark
  bool fail = false;
  std::string id() const override { return entry.id; }
  shell::Status set_checked(bool checked) override;
  shell::Status set_text(const std::string& text) override;
};

class FakeTray final : public shell::Tray {
 public:
  explicit FakeTray(shell::TrayConfig config);
  shell::TrayConfig config;
  std::vector<std::shared_ptr<FakeMenuItem>> items;  // the menu as it is now, separators too

  std::shared_ptr<FakeMenuItem> fake_item(const std::string& id) const;
  // Delivers what the user does: a menu entry chosen (its check mark toggled first, as a menu
  // does) or an event of the icon.
  void choose(const std::string& id);
  void fire(const shell::TrayEvent& event);

  // The desktop's tray gives up on the icon after it was built.
  void refuse(const std::string& why);
  // A tray that started after that shows the icon.
  void accept();
  bool up = true;

  std::shared_ptr<shell::MenuItem> item(const std::string& id) override { return fake_item(id); }
  bool shown() const override { return up; }
};

class FakeGlobalShortcuts final : public shell::GlobalShortcuts {
 public:
  std::vector<shell::Chord> registered;
  std::vector<shell::Chord> held_elsewhere;  // chords another program holds
  int unregister_calls = 0;
  std::function<void(const shell::ShortcutEvent&)> handler;

  void press(const shell::Chord& chord, shell::ShortcutEvent::State state);

  void set_handler(std::function<void(const shell::ShortcutEvent&)> h) override {
    handler = std::move(h);
  }
  // Holds registrations until answer_pending(), as a desktop that asks the user does.
  bool answer_later = false;
  std::vector<std::pair<shell::Chord, std::function<void(const shell::Status&)>>> pending;
  void answer_pending();
  void register_chord(const shell::Chord& chord,
                      std::function<void(const shell::Status&)> done) override;
  bool is_registered(const shell::Chord& chord) override;
  shell::Status unregister_all() override;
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
  std::vector<std::shared_ptr<shell::Window>> all_windows() override;
  std::unique_ptr<FakeNotifier> notifications = std::make_unique<FakeNotifier>();
  shell::Notifier* notifier() override { return notifications.get(); }

  bool fail_icon_load = false;
  std::vector<std::uint32_t> icons_loaded;  // the sizes asked for, in order
  shell::Result<std::shared_ptr<const shell::Icon>> load_icon(std::string_view png,
                                                              std::uint32_t size) override;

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
    if (fail_autostart || fail_autostart_change) return shell::make_error("autostart unavailable");
    autostart = enabled;
    return {};
  }
  bool fail_autostart_change = false;

  std::shared_ptr<FakeTray> tray;
  bool fail_tray = false;  // as on a desktop without a tray
  shell::Result<std::shared_ptr<shell::Tray>> create_tray(shell::TrayConfig config) override;
  FakeGlobalShortcuts shortcuts;
  shell::GlobalShortcuts& global_shortcuts() override { return shortcuts; }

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
