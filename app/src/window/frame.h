// The main window: its properties, the placement of its two web views, its events, bringing it
// back and hiding it, the user agent and history of the site view, and the title bar state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "shell/api/config.h"
#include "shell/api/shell.h"

namespace vesperia::frame {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kTitlebarLabel = "titlebar";
inline constexpr const char* kSiteLabel = "site";

inline constexpr double TITLEBAR_HEIGHT = 36;
inline constexpr double CAPTION_BUTTON_WIDTH = 46;
inline constexpr shell::Color kBackground{20, 11, 30, 255};  // #140B1E
inline constexpr std::string_view kUserAgentToken = "VESPERIA-Desktop/0.1.1";
// The constant switches given to the main window's web views and to pop-ups.
inline constexpr std::string_view BROWSER_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--disable-background-timer-throttling --autoplay-policy=no-user-gesture-required";

// True while the site's page shows an element full screen. Written only by on_fullscreen.
extern std::atomic<bool> FULLSCREEN;

// The title bar state.
struct TitlebarState {
  std::optional<std::uint64_t> lunas;
  std::optional<std::string> update;
  std::uint32_t unread = 0;
  bool can_go_back = false;
  bool can_go_forward = false;
  bool updating = false;
  bool signed_in = false;
  bool status_seen = false;
  bool plus = false;
  bool active = false;
  bool operator==(const TitlebarState&) const = default;
};

// What the window asks of the subsystems above it or tells them, which start-up connects once.
// Until then each does nothing, and no tray icon is shown.
struct WindowHooks {
  std::function<bool(shell::App&)> tray_icon_shown;  // a hidden window's way back
  std::function<void(shell::App&)> closed_to_tray;   // the one-time hint of where it went
  std::function<void(shell::App&)> update_clicked;   // the title bar's update button
  std::function<void(shell::App&, bool share)> share_activity;  // the site's game-sharing wish
};

struct FrameState {
  std::mutex lock;
  WindowHooks hooks;
  TitlebarState state;
  bool hidden_to_tray = false;  // hidden by hide_main or --minimized and not revealed since
  // Minimised where it would have gone to the tray, had there been one, and neither focused nor
  // revealed since.
  bool minimized_for_tray = false;
};

// Connects the hooks to the window's state.
void connect(shell::App& app, WindowHooks hooks);
// Whether the tray icon is shown or still being set up, through the hook.
bool tray_icon_shown(shell::App& app);

// The main window as start-up creates it: hidden, undecorated, centred.
shell::WindowConfig main_window_config();

// Copies the title bar state out under its lock (an empty state when none is registered).
TitlebarState snapshot(shell::App& app);
// The object the title bar page renders, its members in their fixed order, and its compact text.
nlohmann::ordered_json titlebar_state_object(const TitlebarState& state);
std::string titlebar_state_json(const TitlebarState& state);
// Evaluates the title bar page's render call with the state.
void render_titlebar(shell::App& app, const TitlebarState& state);

struct CaptionRect {
  shell::PhysicalRect rect;
  std::uint32_t button_width = 0;
};

// Rounds halves away from zero and clamps to 0 … 4294967295.
std::uint32_t scaled(double logical, double scale);

// Where the three caption buttons sit, in client pixels; none in full screen or when too narrow.
std::optional<CaptionRect> caption_rect(shell::Window& window);
// Where the title bar web view goes for the window's current size and scale: none in full screen.
std::optional<shell::PhysicalRect> titlebar_rect(shell::Window& window);
// Places the title bar and site web views for the window's current size and scale.
void layout(shell::Window& window);
// The same, and what the app paints over the title bar follows it.
void layout(shell::App& app, shell::Window& window);

// Brings the main window back from the tray, the taskbar or behind others, and gives the site
// the focus.
void reveal_main(shell::App& app);
// The app's own minimise (its caption button): to the tray with minimise-to-tray on and a tray
// icon shown, else to the taskbar.
void minimize_main(shell::App& app);
void hide_main(shell::App& app);
// A start with --minimized: the window begins in the tray, never shown.
void start_in_tray(shell::App& app);
// The tray icon could not be shown (the desktop's tray answers a moment after start-up, or
// there is none): a window in the tray comes back minimised, reachable from the taskbar.
void on_tray_lost(shell::App& app);
// A tray that started after the app shows the icon: a window that was kept minimised for want of
// one goes to it, as if it had started there.
void on_tray_shown(shell::App& app);

void on_window_event(shell::App& app, const shell::WindowEvent& event,
                     shell::WindowEventContext& context);
void on_fullscreen(shell::App& app, bool fullscreen);

// A status the site's page reports: stores the user's balance, plan and unread count (or the
// count read off the site's bell until the first real status), renders the title bar and
// switches game sharing.
void vesperia_status(shell::App& app, const nlohmann::json& status);
// A click in the title bar page (or "focus" when that page got the focus).
void titlebar_action(shell::App& app, const std::string& action);

// The page commands of the title bar and the site: vesperia_status, titlebar_state and
// titlebar_action. Calls reach here only once the command grants allowed them.
shell::Result<nlohmann::ordered_json> on_command(shell::App& app, const shell::CommandCall& call);

// What a browser tab gives its user, for the views that show the site (the site view and
// pop-ups): the zoom and reload keys and the editing context menu; the engine's inspector only
// in development builds. The title bar keeps none of them.
void give_browser_controls(shell::WebViewConfig& config);

// Appends the app's token to the web view's user agent, once.
void apply_user_agent(shell::WebView& webview);
// Keeps the back and forward flags of the title bar in step with the site view's history.
void install_history_hook(shell::App& app, shell::WebView& site);

}  // namespace vesperia::frame
