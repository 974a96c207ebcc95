#include "window/frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "build_config.h"
#include "common/logging.h"
#include "config/settings.h"
#include "config/site.h"
#include "window/caption.h"
#include "window/focus.h"
#include "window/gem.h"
#include "window/page_values.h"

namespace vesperia::frame {

std::atomic<bool> FULLSCREEN = false;

namespace {

// The hook as connected; an empty one without a state.
template <typename Hook>
Hook hook(shell::App& app, Hook WindowHooks::*member) {
  auto state = app.states().state<FrameState>();
  if (!state) return {};
  std::lock_guard lock(state->lock);
  return state->hooks.*member;
}

// Returns one of the window's tray flags, and records the new value.
bool exchange_flag(shell::App& app, bool FrameState::*flag, bool value) {
  auto state = app.states().state<FrameState>();
  if (!state) return false;
  std::lock_guard lock(state->lock);
  return std::exchange((*state).*flag, value);
}

// Returns whether the window was hidden to the tray, and records the new answer. A window sent
// to the tray or brought back from it waits for no tray any more.
bool set_hidden_to_tray(shell::App& app, bool hidden) {
  exchange_flag(app, &FrameState::minimized_for_tray, false);
  return exchange_flag(app, &FrameState::hidden_to_tray, hidden);
}

// A window the app would have hidden to a tray, had there been one, waits minimised for one.
void note_minimized_for_tray(shell::App& app) {
  exchange_flag(app, &FrameState::minimized_for_tray, true);
}

// Minimise-to-tray: true when the window went to the tray (the window only; its web views
// stay as they are). Without a tray icon a hidden window could not come back: it stays
// minimised and waits for a tray.
bool hide_minimized_to_tray(shell::App& app, shell::Window& main) {
  if (!settings::get(app).minimize_to_tray) return false;
  if (!tray_icon_shown(app)) {
    note_minimized_for_tray(app);
    return false;
  }
  set_hidden_to_tray(app, true);
  (void)main.hide();
  return true;
}

// Hides a window the desktop minimised when it goes to the tray, and lays out a window that is
// shown.
void on_resized(shell::App& app) {
  auto main = app.window(kMainLabel);
  if (!main) return;
  const auto minimized = main->is_minimized();
  if (minimized.ok() && *minimized) {
    (void)hide_minimized_to_tray(app, *main);
    return;
  }
  layout(app, *main);
}

void on_close_requested(shell::App& app, shell::WindowEventContext& context) {
  if (!settings::get(app).close_to_tray) {
    app.exit(0);
    return;
  }
  context.prevent_close();
  if (tray_icon_shown(app)) {
    hide_main(app);
    if (const auto closed = hook(app, &WindowHooks::closed_to_tray)) closed(app);
  } else if (auto main = app.window(kMainLabel)) {
    (void)main->minimize();  // stays reachable from the taskbar
    note_minimized_for_tray(app);
  }
}

void on_focus_changed(shell::App& app, bool focused) {
  auto state = app.states().state<FrameState>();
  if (!state) return;
  TitlebarState copy;
  {
    std::lock_guard lock(state->lock);
    state->state.active = focused;
    // Taken back from the taskbar: the user's window now, wherever a tray starts.
    if (focused) state->minimized_for_tray = false;
    copy = state->state;
  }
  render_titlebar(app, copy);
}

// Applies `change` to the title bar state under its lock and, when it returns true, renders the
// new state once the lock is released.
template <typename Change>
void change_and_render(shell::App& app, Change change) {
  auto state = app.states().state<FrameState>();
  if (!state) return;
  TitlebarState copy;
  {
    std::lock_guard lock(state->lock);
    if (!change(state->state)) return;
    copy = state->state;
  }
  render_titlebar(app, copy);
}

bool present(const nlohmann::json& args, const char* name) {
  return args.is_object() && args.contains(name);
}

constexpr std::uint64_t kLunasBound = 1'000'000'000'000;
constexpr std::uint64_t kUnreadBound = 999;
// A status naming any of these reports the user's state; one without them is the bell's count.
constexpr const char* kMainKeys[] = {"signedIn", "lunas", "plus", "unread", "shareActivity"};

// The site paths that title bar buttons open.
struct PageAction {
  std::string_view action;
  std::string_view path;
};
constexpr PageAction kPageActions[] = {
    {"lunas", "/recompensas"}, {"plus", "/cuenta/suscripcion"}, {"help", "/ayuda"}};
constexpr std::string_view kOpenNotifications =
    "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.openNotifications();";

// Runs the action on the site view; false when the action is not one of the title bar's.
bool run_on_site(shell::WebView& site, const std::string& action) {
  if (action == "back") {
    (void)site.go_back();
  } else if (action == "forward") {
    (void)site.go_forward();
  } else if (action == "inbox") {
    const auto url = site.url();
    if (url.ok() && links::is_site_url(*url)) {
      (void)site.evaluate_script(std::string(kOpenNotifications));
    } else {
      (void)site.navigate(links::site_url("/mensajes"));
    }
  } else if (const auto* page = std::ranges::find(kPageActions, action, &PageAction::action);
             page != std::end(kPageActions)) {
    (void)site.navigate(links::site_url(page->path));
  } else {
    return action == "focus";
  }
  log_info(target::kFrame, "title bar: " + action);
  return true;
}

}  // namespace

void vesperia_status(shell::App& app, const nlohmann::json& status) {
  using page_values::clamped_count, page_values::member, page_values::truthy;
  if (std::ranges::any_of(kMainKeys, [&](const char* key) { return present(status, key); })) {
    const bool signed_in = truthy(member(status, "signedIn"));
    std::optional<std::uint64_t> lunas;
    if (signed_in && !member(status, "lunas").is_null()) {
      lunas = clamped_count(member(status, "lunas"), kLunasBound);
    }
    const bool plus = signed_in && truthy(member(status, "plus"));
    const auto unread =
        signed_in
            ? static_cast<std::uint32_t>(clamped_count(member(status, "unread"), kUnreadBound))
            : 0;
    change_and_render(app, [&](TitlebarState& state) {
      state.status_seen = true;
      state.signed_in = signed_in;
      state.lunas = lunas;
      state.plus = plus;
      state.unread = unread;
      return true;
    });
    if (const auto share = hook(app, &WindowHooks::share_activity)) {
      share(app, signed_in && truthy(member(status, "shareActivity")));
    }
    return;
  }
  if (!present(status, "bell")) return;
  const auto bell = static_cast<std::uint32_t>(clamped_count(member(status, "bell"), kUnreadBound));
  // Once the site reports real statuses, the count read off its bell no longer counts.
  change_and_render(app, [&](TitlebarState& state) {
    if (state.status_seen) return false;
    state.unread = bell;
    return true;
  });
}

void titlebar_action(shell::App& app, const std::string& action) {
  if (action == "update") {
    if (const auto clicked = hook(app, &WindowHooks::update_clicked)) clicked(app);
    return;
  }
  if (focus::on_titlebar_key(app, action)) return;
  auto main = app.window(kMainLabel);
  auto site = main ? main->webview(kSiteLabel) : nullptr;
  if (!site) return;
  // After a click in the title bar the keyboard goes back to the site.
  if (run_on_site(*site, action)) (void)site->set_focus();
}

void connect(shell::App& app, WindowHooks hooks) {
  auto state = app.states().state<FrameState>();
  if (!state) return;
  std::lock_guard lock(state->lock);
  state->hooks = std::move(hooks);
}

bool tray_icon_shown(shell::App& app) {
  const auto shown = hook(app, &WindowHooks::tray_icon_shown);
  return shown && shown(app);
}

shell::WindowConfig main_window_config() {
  shell::WindowConfig config;
  config.label = kMainLabel;
  config.title = "VESPERIA";
  config.inner_size = {1280, 800};
  config.min_inner_size = shell::LogicalSize{940, 560};
  config.visible = false;
  config.decorations = false;
  config.centered = true;
  config.background = kBackground;
  return config;
}

TitlebarState snapshot(shell::App& app) {
  auto state = app.states().state<FrameState>();
  if (!state) return {};
  std::lock_guard lock(state->lock);
  return state->state;
}

nlohmann::ordered_json titlebar_state_object(const TitlebarState& state) {
  nlohmann::ordered_json json;
  json["canGoBack"] = state.can_go_back;
  json["canGoForward"] = state.can_go_forward;
  json["update"] = state.update ? nlohmann::ordered_json(*state.update) : nullptr;
  json["updating"] = state.updating;
  json["signedIn"] = state.signed_in;
  json["lunas"] = state.lunas ? nlohmann::ordered_json(*state.lunas) : nullptr;
  json["plus"] = state.plus;
  json["unread"] = state.unread;
  json["active"] = state.active;
  return json;
}

std::string titlebar_state_json(const TitlebarState& state) {
  const auto json = titlebar_state_object(state);
  try {
    // Invalid UTF-8 in the update text must not break the page call: replace it.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

void render_titlebar(shell::App& app, const TitlebarState& state) {
  auto main = app.window(kMainLabel);
  auto titlebar = main ? main->webview(kTitlebarLabel) : nullptr;
  if (!titlebar) return;
  (void)titlebar->evaluate_script("window.vesperiaTitlebar && window.vesperiaTitlebar.render(" +
                                  titlebar_state_json(state) + ");");
}

std::uint32_t scaled(double logical, double scale) {
  const double value = std::round(logical * scale);  // halves away from zero
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<CaptionRect> caption_rect(shell::Window& window) {
  if (FULLSCREEN) return std::nullopt;
  const auto size = window.inner_size();
  if (!size) return std::nullopt;
  const auto strip = caption::metrics(window.scale_factor().value_or(1.0));
  const std::int64_t left =
      static_cast<std::int64_t>(size->width) - 3 * std::int64_t{strip.button_width};
  if (left < 0 || size->height < 1) return std::nullopt;
  return CaptionRect{{static_cast<std::int32_t>(left), 0,
                      size->width - static_cast<std::uint32_t>(left), strip.height},
                     strip.button_width};
}

std::optional<shell::PhysicalRect> titlebar_rect(shell::Window& window) {
  const auto size = window.inner_size();
  const auto scale = window.scale_factor();
  if (FULLSCREEN || !size || !scale || size->width == 0 || size->height == 0) return std::nullopt;
  // The same lengths as the caption strip's, so the title bar ends exactly where it begins.
  const auto strip = caption::metrics(*scale);
  if (strip.height == 0) return std::nullopt;
  const std::int64_t free_width = std::int64_t{size->width} - 3 * std::int64_t{strip.button_width};
  return shell::PhysicalRect{
      0, 0, static_cast<std::uint32_t>(std::max<std::int64_t>(0, free_width)), strip.height};
}

void layout(shell::Window& window) {
  const auto size = window.inner_size();
  const auto scale = window.scale_factor();
  if (!size || !scale || size->width == 0 || size->height == 0) return;
  const std::uint32_t width = size->width, height = size->height;

  const auto bar = titlebar_rect(window);
  if (auto titlebar = window.webview(kTitlebarLabel); titlebar && bar) {
    (void)titlebar->set_bounds(*bar);
    (void)titlebar->show();
  } else if (titlebar) {
    (void)titlebar->hide();
  }
  const std::uint32_t top = bar ? bar->height : 0;

  if (auto site = window.webview(kSiteLabel)) {
    const auto y = static_cast<std::int32_t>(
        std::min<std::uint32_t>(top, std::numeric_limits<std::int32_t>::max()));
    (void)site->set_bounds({0, y, width, height > top ? height - top : 0});
  }

  caption::invalidate_caption(window);
}

void layout(shell::App& app, shell::Window& window) {
  layout(window);
  gem::follow_titlebar(app, window, titlebar_rect(window));
}

void reveal_main(shell::App& app) {
  auto main = app.window(kMainLabel);
  if (!main) return;
  // A window hidden while minimised no longer reports it, yet would be shown minimised again
  // (and, with minimise-to-tray, hidden at once): it is unminimised either way.
  const bool was_hidden = set_hidden_to_tray(app, false);
  if (const auto minimized = main->is_minimized(); was_hidden || (minimized.ok() && *minimized)) {
    (void)main->unminimize();
  }
  (void)main->show();
  (void)main->set_focus();
  auto site = main->webview(kSiteLabel);
  if (!site) return;
  (void)site->show();
  layout(app, *main);
  (void)site->set_focus();
}

void minimize_main(shell::App& app) {
  auto main = app.window(kMainLabel);
  if (!main) return;
  // Straight to the tray: a Wayland compositor never says a window is minimised.
  if (!hide_minimized_to_tray(app, *main)) (void)main->minimize();
}

void hide_main(shell::App& app) {
  auto main = app.window(kMainLabel);
  if (!main) return;
  (void)app.save_window_state();
  set_hidden_to_tray(app, true);
  (void)main->hide();
  for (const char* label : {kTitlebarLabel, kSiteLabel}) {
    if (auto view = main->webview(label)) (void)view->hide();
  }
}

void start_in_tray(shell::App& app) {
  set_hidden_to_tray(app, true);
}

void on_tray_lost(shell::App& app) {
  if (!set_hidden_to_tray(app, false)) return;
  auto main = app.window(kMainLabel);
  if (!main) return;
  for (const char* label : {kTitlebarLabel, kSiteLabel}) {
    if (auto view = main->webview(label)) (void)view->show();
  }
  // Minimised before it is shown, an X11 window appears on the taskbar without ever covering
  // the screen; a Wayland compositor minimises only a window it shows, hence once more after.
  layout(app, *main);
  (void)main->minimize();
  (void)main->show();
  (void)main->minimize();
  note_minimized_for_tray(app);
}

void on_tray_shown(shell::App& app) {
  if (exchange_flag(app, &FrameState::minimized_for_tray, false)) hide_main(app);
}

void on_window_event(shell::App& app, const shell::WindowEvent& event,
                     shell::WindowEventContext& context) {
  using E = shell::WindowEvent;
  std::visit(
      [&](const auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, E::Resized> || std::is_same_v<T, E::ScaleFactorChanged>) {
          on_resized(app);
        } else if constexpr (std::is_same_v<T, E::CloseRequested>) {
          on_close_requested(app, context);
        } else if constexpr (std::is_same_v<T, E::Focused>) {
          on_focus_changed(app, kind.focused);
        }
      },
      event.kind);
}

void on_fullscreen(shell::App& app, bool fullscreen) {
  auto main = app.window(kMainLabel);
  if (!main) return;
  FULLSCREEN = fullscreen;
  (void)main->set_fullscreen(fullscreen);
  layout(app, *main);
}

shell::Result<nlohmann::ordered_json> on_command(shell::App& app, const shell::CommandCall& call) {
  if (call.command == "titlebar_state") return titlebar_state_object(snapshot(app));
  if (call.command == "titlebar_action") {
    const auto& action = page_values::member(call.args, "action");
    if (!action.is_string()) {
      return shell::make_error("invalid args for titlebar_action: action must be a string");
    }
    titlebar_action(app, action.get<std::string>());
    return nlohmann::ordered_json(nullptr);
  }
  if (call.command == "vesperia_status") {
    if (call.webview == kSiteLabel && call.window == kMainLabel) vesperia_status(app, call.args);
    return nlohmann::ordered_json(nullptr);
  }
  return shell::make_error("command " + call.command + " not found");
}

void give_browser_controls(shell::WebViewConfig& config) {
  config.user_zoom = true;
  config.reload_keys = true;
  config.context_menu.enabled = true;
  config.developer_tools = !build::kRelease;
}

void apply_user_agent(shell::WebView& webview) {
  const auto current = webview.user_agent();
  if (!current) {
    log_warn(target::kFrame, "user agent not changed: " + current.error().message);
    return;
  }
  if (current->find(" VESPERIA-Desktop/") != std::string::npos) return;
  const auto changed = webview.set_user_agent(*current + " " + std::string(kUserAgentToken));
  if (!changed) log_warn(target::kFrame, "user agent not changed: " + changed.error().message);
}

void install_history_hook(shell::App& app, shell::WebView& site) {
  const auto hooked = site.on_history_changed([&app](shell::WebView& sender) {
    const bool back = sender.can_go_back().value_or(false);
    const bool forward = sender.can_go_forward().value_or(false);
    auto state = app.states().state<FrameState>();
    if (!state) return;
    TitlebarState copy;
    {
      std::lock_guard lock(state->lock);
      state->state.can_go_back = back;
      state->state.can_go_forward = forward;
      copy = state->state;
    }
    render_titlebar(app, copy);
  });
  if (!hooked) log_warn(target::kFrame, "history not followed: " + hooked.error().message);
}

}  // namespace vesperia::frame
