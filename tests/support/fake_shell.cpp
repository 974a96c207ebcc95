/*
 * Implements in-memory windows, web views, overlays, a tray and global shortcuts that keep each
 * request in plain public fields a test can read. Requests from the app come in through the shell
 * interfaces and change fields, counters or lists. Events go the other way: a test calls methods
 * such as fire(), commit(), choose() or press(), which update the state first where there is any
 * and then run the stored handlers on the calling thread. Fail flags are tested before the state
 * they protect changes. FakeApp owns the windows by label, and each window owns its web views and
 * overlays by label.
 */
#include "fake_shell.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fake {

// The logical rectangle becomes physical with no scale applied, and fractions are dropped, so a
// width of 99.9 gives 99. `current_url` reads the member `config`, which is declared first and so
// is already filled from `cfg`.
FakeWebView::FakeWebView(shell::WebViewConfig cfg, std::string window_label,
                         shell::LogicalRect placed)
    : config(std::move(cfg)),
      window(std::move(window_label)),
      bounds{static_cast<std::int32_t>(placed.x), static_cast<std::int32_t>(placed.y),
             static_cast<std::uint32_t>(placed.width), static_cast<std::uint32_t>(placed.height)},
      current_url(config.url) {}

// The flags are stored before the handlers run, so a handler that asks can_go_back() gets the new
// answer. go_back() and go_forward() only count steps; this call is what moves the history state.
void FakeWebView::change_history(bool can_go_back, bool can_go_forward) {
  history_back = can_go_back;
  history_forward = can_go_forward;
  for (auto& handler : history_handlers_) handler(*this);
}

void FakeWebView::change_fullscreen(bool fullscreen) {
  for (auto& handler : fullscreen_handlers_) handler(fullscreen);
}

shell::Status FakeWebView::show() {
  visible = true;
  return {};
}
shell::Status FakeWebView::hide() {
  visible = false;
  return {};
}
shell::Status FakeWebView::set_focus() {
  focused = true;
  return {};
}
shell::Status FakeWebView::set_bounds(shell::PhysicalRect rect) {
  bounds = rect;
  return {};
}
// The address changes at once, but on_page_load_committed is not called. A test that needs the
// page load reported calls commit() as well.
shell::Status FakeWebView::navigate(const std::string& url) {
  navigations.push_back(url);
  current_url = url;
  return {};
}
shell::Status FakeWebView::reload() {
  ++reloads;
  return {};
}
shell::Status FakeWebView::evaluate_script(const std::string& script) {
  scripts.push_back(script);
  return {};
}
// Fails while there is no address: when the view was configured without one and has not navigated
// yet, or after end_process().
shell::Result<std::string> FakeWebView::url() {
  if (current_url.empty()) return shell::make_error("no URL");
  return current_url;
}
shell::Status FakeWebView::set_main_frame_scripts(std::vector<std::string> sources) {
  config.main_frame_scripts = std::move(sources);
  return {};
}
void FakeWebView::commit(const std::string& url) {
  current_url = url;
  if (config.on_page_load_committed) config.on_page_load_committed(*this, url);
}

// The address is cleared before the callback, so url() already fails inside on_process_ended. A
// callback that wants to reload the page must know its address from elsewhere.
void FakeWebView::end_process(shell::ProcessEndReason reason) {
  current_url.clear();
  if (config.on_process_ended) config.on_process_ended(*this, reason);
}
shell::Result<bool> FakeWebView::can_go_back() {
  return history_back;
}
shell::Result<bool> FakeWebView::can_go_forward() {
  return history_forward;
}
shell::Status FakeWebView::go_back() {
  ++back_steps;
  return {};
}
shell::Status FakeWebView::go_forward() {
  ++forward_steps;
  return {};
}
shell::Result<std::string> FakeWebView::user_agent() {
  if (fail_user_agent) return shell::make_error("settings unreachable");
  return agent;
}
shell::Status FakeWebView::set_user_agent(const std::string& user_agent) {
  if (fail_user_agent) return shell::make_error("settings unreachable");
  agent = user_agent;
  return {};
}
shell::Status FakeWebView::on_history_changed(std::function<void(shell::WebView&)> handler) {
  if (fail_history_hook) return shell::make_error("history unreachable");
  history_handlers_.push_back(std::move(handler));
  return {};
}
shell::Status FakeWebView::on_fullscreen_changed(std::function<void(bool)> handler) {
  fullscreen_handlers_.push_back(std::move(handler));
  return {};
}

// Keeps one handler, so a second call replaces the first, unlike the history and fullscreen hooks,
// which add to a list. A test delivers a notification by calling the public field.
shell::Status FakeWebView::on_page_notification(
    std::function<void(std::shared_ptr<shell::PageNotification>)> handler) {
  if (fail_page_notifications) return shell::make_error("no notification hook");
  page_notification_handler = std::move(handler);
  return {};
}

// The client size is the logical size times the scale, rounded to the nearest pixel with halves
// away from zero: a width of 333 at scale 1.5 is 499.5 and becomes 500.
FakeWindow::FakeWindow(shell::WindowConfig cfg, double window_scale)
    : config(std::move(cfg)),
      visible(config.visible),
      scale(window_scale),
      size{static_cast<std::uint32_t>(std::lround(config.inner_size.width * window_scale)),
           static_cast<std::uint32_t>(std::lround(config.inner_size.height * window_scale))} {}

std::shared_ptr<FakeWebView> FakeWindow::view(const std::string& label) const {
  const auto found = webviews.find(label);
  return found == webviews.end() ? nullptr : found->second;
}

// Loops over a copy of the list, so a handler may call on_event() meanwhile; the new handler first
// hears the next event. One context passes through all handlers, so the returned one holds what
// they decided together.
shell::WindowEventContext FakeWindow::fire(const shell::WindowEvent& event) {
  shell::WindowEventContext context;
  auto handlers = handlers_;
  for (auto& handler : handlers) handler(event, context);
  return context;
}

// Does nothing on a visible window. After minimize(), hide(), show() the window is minimised
// again, and handlers get a 0 by 0 resize. Both flags are set before that event, so inner_size()
// agrees with it. The exchange uses up the mark, so a later hide() and show() relies on hide() to
// set it again.
shell::Status FakeWindow::show() {
  if (visible) return {};
  visible = true;
  if (std::exchange(shown_minimized, false)) {
    minimized = true;
    fire({shell::WindowEvent::Resized{{0, 0}}});
  }
  return {};
}
// Calling this twice is harmless: the second call finds `minimized` false and leaves
// `shown_minimized` as it was.
shell::Status FakeWindow::hide() {
  visible = false;
  // As GTK on X11: a withdrawn window no longer reports the minimised state, yet is mapped
  // minimised again unless unminimised before it is shown.
  if (std::exchange(minimized, false)) shown_minimized = true;
  return {};
}
shell::Status FakeWindow::set_focus() {
  focused = true;
  return {};
}
// Clears both flags, so a call on a hidden window also keeps the next show() from minimising it.
shell::Status FakeWindow::unminimize() {
  minimized = false;
  shown_minimized = false;
  return {};
}
shell::Status FakeWindow::set_fullscreen(bool on) {
  fullscreen = on;
  return {};
}
// `size` keeps its value while minimised, so unminimize() brings back the old answer. A window
// hidden while minimised reports its full size, because hide() clears `minimized`.
shell::Result<shell::PhysicalSize> FakeWindow::inner_size() {
  if (fail_size) return shell::make_error("size unreadable");
  if (minimized) return shell::PhysicalSize{0, 0};
  return size;
}
shell::Result<double> FakeWindow::scale_factor() {
  if (fail_size) return shell::make_error("scale unreadable");
  return scale;
}
shell::Status FakeWindow::invalidate(shell::PhysicalRect rect) {
  invalidated.push_back(rect);
  return {};
}
// Labels are unique within a window. The check comes before `cfg` is moved away; after that the
// label is read from the created view.
shell::Result<std::shared_ptr<shell::WebView>> FakeWindow::add_webview(shell::WebViewConfig cfg,
                                                                       shell::LogicalRect bounds) {
  if (webviews.contains(cfg.label)) return shell::make_error("duplicate web view " + cfg.label);
  auto created = std::make_shared<FakeWebView>(std::move(cfg), config.label, bounds);
  webviews[created->label()] = created;
  return std::shared_ptr<shell::WebView>(created);
}
std::shared_ptr<shell::WebView> FakeWindow::webview(const std::string& label) {
  return view(label);
}
shell::Status FakeWindow::on_event(
    std::function<void(const shell::WindowEvent&, shell::WindowEventContext&)> handler) {
  handlers_.push_back(std::move(handler));
  return {};
}

shell::Status FakeWindow::on_focus_cycle(std::function<void(bool backward)> handler) {
  focus_cycle_handlers_.push_back(std::move(handler));
  return {};
}
// Runs every handler, and the result tells only whether there was one.
bool FakeWindow::press_focus_cycle(bool backward) {
  for (auto& handler : focus_cycle_handlers_) handler(backward);
  return !focus_cycle_handlers_.empty();
}

shell::Status FakeOverlay::focus_control(std::size_t index) {
  focused = index;
  if (config.on_focus) config.on_focus(index);
  return {};
}
std::vector<shell::OverlayControl> FakeOverlay::controls() const {
  return config.controls ? config.controls() : std::vector<shell::OverlayControl>{};
}

// Draws anew on each call at the current bounds. invalidate() merely counts requests and does not
// lead here.
shell::Drawing FakeOverlay::paint() const {
  return config.paint ? config.paint({bounds.width, bounds.height}) : shell::Drawing{};
}
void FakeOverlay::pointer(shell::PointerEvent::Kind kind, double x, double y,
                          shell::PointerButton button) {
  if (config.on_pointer) config.on_pointer({kind, x, y, button});
}
shell::Status FakeOverlay::set_bounds(shell::PhysicalRect rect) {
  bounds = rect;
  return {};
}
shell::Status FakeOverlay::show() {
  visible = true;
  return {};
}
shell::Status FakeOverlay::hide() {
  visible = false;
  return {};
}
shell::Status FakeOverlay::invalidate() {
  ++paints_requested;
  return {};
}

std::shared_ptr<FakeOverlay> FakeWindow::fake_overlay(const std::string& label) const {
  const auto found = overlays.find(label);
  return found == overlays.end() ? nullptr : found->second;
}
shell::Status FakeWindow::minimize() {
  minimized = true;
  return {};
}
shell::Status FakeWindow::maximize() {
  maximized = true;
  return {};
}
shell::Status FakeWindow::unmaximize() {
  maximized = false;
  return {};
}
// Each request is counted, prevented or not. Closing only sets `closed`: the window stays visible
// and stays in the app's map.
shell::Status FakeWindow::request_close() {
  ++close_requests;
  if (!fire(shell::WindowEvent{shell::WindowEvent::CloseRequested{}}).close_prevented()) {
    closed = true;
  }
  return {};
}
shell::Status FakeWindow::set_icons(const std::vector<std::shared_ptr<const shell::Icon>>& icons) {
  icon_sizes.clear();
  for (const auto& icon : icons) icon_sizes.push_back(icon->size());
  return {};
}
shell::Status FakeWindow::set_frame_colors(const shell::FrameColors& colors) {
  if (!config.decorations) return shell::make_error("the window has no title bar");
  frame_colors = colors;
  return {};
}
shell::Result<std::shared_ptr<shell::Overlay>> FakeWindow::add_overlay(shell::OverlayConfig cfg) {
  if (overlays.contains(cfg.label)) return shell::make_error("duplicate overlay " + cfg.label);
  auto created = std::make_shared<FakeOverlay>(std::move(cfg));
  overlays[created->label()] = created;
  return std::shared_ptr<shell::Overlay>(created);
}
std::shared_ptr<shell::Overlay> FakeWindow::overlay(const std::string& label) {
  return fake_overlay(label);
}

// The size is recorded before the failure check, so `icons_loaded` includes failed attempts. The
// image bytes are not decoded; only empty data is refused.
shell::Result<std::shared_ptr<const shell::Icon>> FakeApp::load_icon(std::string_view png,
                                                                     std::uint32_t size) {
  icons_loaded.push_back(size);
  if (fail_icon_load || png.empty()) return shell::make_error("image not decoded");
  return std::shared_ptr<const shell::Icon>(std::make_shared<FakeIcon>(size));
}

FakeApp::FakeApp(std::vector<std::string> args) : arguments(std::move(args)) {}

std::shared_ptr<FakeWindow> FakeApp::fake_window(const std::string& label) const {
  const auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second;
}

shell::Result<std::shared_ptr<shell::Window>> FakeApp::create_window(
    const shell::WindowConfig& config) {
  if (fail_window_creation) return shell::make_error("no display");
  if (windows.contains(config.label)) return shell::make_error("duplicate window " + config.label);
  auto created = std::make_shared<FakeWindow>(config, scale);
  windows[config.label] = created;
  return std::shared_ptr<shell::Window>(created);
}

std::shared_ptr<shell::Window> FakeApp::window(const std::string& label) {
  return fake_window(label);
}

// Windows come in label order, since the map is sorted, and not in order of creation.
std::vector<std::shared_ptr<shell::Window>> FakeApp::all_windows() {
  std::vector<std::shared_ptr<shell::Window>> all;
  for (const auto& [label, window] : windows) all.push_back(window);
  return all;
}

// The sink holds `this`, which is why the destructor takes it out and the class can't be copied.
// The lock covers records logged from other threads.
LogCapture::LogCapture() {
  shell::install_log_sink(
      [this](shell::LogLevel level, std::string_view target, std::string_view message) {
        std::lock_guard lock(mutex_);
        lines_.push_back("[" + std::string(shell::level_name(level)) + "][" + std::string(target) +
                         "] " + std::string(message));
      });
}

LogCapture::~LogCapture() {
  shell::install_log_sink(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Compares whole lines, on the copy from lines(). Don't hold `mutex_` around that call: it is not
// recursive, and lines() locks it.
bool LogCapture::contains(const std::string& line) const {
  const auto all = lines();
  return std::ranges::find(all, line) != all.end();
}

shell::Status FakeMenuItem::set_checked(bool checked) {
  if (fail) return shell::make_error("menu item gone");
  entry.checked = checked;
  return {};
}

shell::Status FakeMenuItem::set_text(const std::string& text) {
  if (fail) return shell::make_error("menu item gone");
  entry.label = text;
  return {};
}

// Each item gets its own copy of its entry, in menu order. Later changes to an item do not reach
// `config.menu`.
FakeTray::FakeTray(shell::TrayConfig tray_config) : config(std::move(tray_config)) {
  for (const auto& entry : config.menu) items.push_back(std::make_shared<FakeMenuItem>(entry));
}

// An empty id finds nothing, even when entries without an id exist. With duplicate ids the first
// entry wins.
std::shared_ptr<FakeMenuItem> FakeTray::fake_item(const std::string& id) const {
  for (const auto& item : items) {
    if (!id.empty() && item->entry.id == id) return item;
  }
  return nullptr;
}

// The toggle comes before on_menu, so the callback sees the new check mark. An id that matches no
// entry is still passed to the callback.
void FakeTray::choose(const std::string& id) {
  if (auto item = fake_item(id); item && item->entry.kind == shell::MenuEntry::Kind::Check) {
    item->entry.checked = !item->entry.checked;
  }
  if (config.on_menu) config.on_menu(id);
}

void FakeTray::refuse(const std::string& why) {
  up = false;
  if (config.on_status) config.on_status(shell::make_error(why));
}

void FakeTray::accept() {
  up = true;
  if (config.on_status) config.on_status({});
}

void FakeTray::fire(const shell::TrayEvent& event) {
  if (config.on_event) config.on_event(event);
}

void FakeGlobalShortcuts::press(const shell::Chord& chord, shell::ShortcutEvent::State state) {
  if (handler && is_registered(chord)) handler({chord, state});
}

// Unless `answer_later` is set, `done` runs before this call returns.
void FakeGlobalShortcuts::register_chord(const shell::Chord& chord,
                                         std::function<void(const shell::Status&)> done) {
  pending.emplace_back(chord, std::move(done));
  if (!answer_later) answer_pending();
}

// The queue is moved out first, so a `done` that registers another chord adds to a fresh list and
// does not disturb this loop.
void FakeGlobalShortcuts::answer_pending() {
  auto answering = std::move(pending);
  pending.clear();
  for (auto& [chord, done] : answering) {
    if (std::ranges::find(held_elsewhere, chord) != held_elsewhere.end()) {
      done(shell::make_error("the key is held by another program"));
      continue;
    }
    // The chord is listed before `done` runs, so is_registered() is already true there.
    // Registering a chord twice succeeds but keeps one entry.
    if (!is_registered(chord)) registered.push_back(chord);
    done({});
  }
}

bool FakeGlobalShortcuts::is_registered(const shell::Chord& chord) {
  return std::ranges::find(registered, chord) != registered.end();
}

// Registrations still waiting are dropped, and their `done` is not called. The handler stays set
// for chords registered later.
shell::Status FakeGlobalShortcuts::unregister_all() {
  ++unregister_calls;
  registered.clear();
  pending.clear();
  return {};
}

// `tray` is set before on_status runs, so the callback can reach it there although the caller has
// no result yet. On failure an earlier tray stays in place and no status is reported.
shell::Result<std::shared_ptr<shell::Tray>> FakeApp::create_tray(shell::TrayConfig config) {
  if (fail_tray) return shell::make_error("no tray on this desktop");
  tray = std::make_shared<FakeTray>(std::move(config));
  if (tray->config.on_status) tray->config.on_status({});
  return std::shared_ptr<shell::Tray>(tray);
}

}  // namespace fake
