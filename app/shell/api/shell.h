// The desktop web-view shell as the application sees it: the application handle, top-level
// windows and the web views inside them. Implementations: gtk/ (the real one) and an in-memory
// one for tests. Nothing here knows which site or product runs on top.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/api/chrome.h"
#include "shell/api/geometry.h"
#include "shell/api/notifications.h"
#include "shell/api/page_notification.h"
#include "shell/api/result.h"
#include "shell/api/state.h"
#include "shell/api/tray.h"
#include "shell/core/global_shortcut.h"
#include "shell/core/overlay.h"

namespace shell {

class WebView;
class Window;

// ---- web views ---------------------------------------------------------------------------------

struct NewWindowRequest {
  std::string url;
  std::optional<LogicalRect> requested;  // position and size the page asked for, if any
  // The user's press or key led to the request, and no earlier window or hand-off took it.
  bool user_gesture = false;
};

// What a page asks to be allowed; engines report the kinds they know, and Other for the rest.
enum class PermissionKind {
  Microphone,
  Camera,
  Geolocation,
  Notifications,
  ClipboardRead,
  DisplayCapture,
  Midi,
  Sensors,
  MediaKeySystemAccess,
  LocalFonts,
  WindowManagement,
  PointerLock,
  AutomaticDownloads,
  FileSystemAccess,
  Autoplay,
  Other,
};

struct PermissionRequest {
  PermissionKind kind = PermissionKind::Other;
  std::string origin;  // the requesting page's URL
};

// Default leaves the request to the platform, which asks the user when the application supplies
// the words for it (ShellConfig::permission_prompt) and refuses it otherwise.
enum class PermissionDecision { Allow, Deny, Default };

// The question put to the user about a page's request.
struct PermissionPrompt {
  std::string title;
  std::string message;
  std::string allow_label;
  std::string deny_label;
};

// A navigation about to happen. The engine asks before any frame navigates, without saying which
// frame (BeforeNavigation); every document the main frame is about to show is reported again
// once its address is final, redirects followed (MainFrameLoad), and a refused one never shows.
// A document the main frame may not show (WebViewConfig::main_frame_may_show) is reported as
// MainFrameLoad without ever having been requested.
// `user_gesture`: the user's press or key led to it, and no window or hand-off took that yet.
struct NavigationRequest {
  enum class Stage { BeforeNavigation, MainFrameLoad };
  std::string url;
  Stage stage = Stage::BeforeNavigation;
  bool user_gesture = false;
};

// Why a web view's engine process ended.
enum class ProcessEndReason {
  Crashed,
  MemoryLimit,    // the engine ended it for using too much memory
  EndedByTheApp,  // the application asked the engine to end it
  Unknown,
};

struct WebViewConfig {
  std::string label;
  std::string url;  // an absolute URL; asset pages come from App::asset_url
  Color background;
  // Chromium-style switches; each implementation maps the ones its engine understands.
  std::string browser_args;
  std::vector<std::string> main_frame_scripts;  // run before the page's own scripts
  // Returns false to cancel the navigation.
  std::function<bool(WebView&, const NavigationRequest&)> on_navigation;
  // Whether the main frame may show a document from this address: asked, without the frame being
  // known, for each navigation on_navigation lets go on before its request leaves, so it must
  // answer without acting. A document it refuses is stopped in the main frame before anything
  // is sent for it (at any redirect too) and reported to on_navigation as MainFrameLoad, while
  // frames inside the page still load it. Unset: the main frame's documents are requested, and
  // judged when their response arrives.
  std::function<bool(const std::string& url)> main_frame_may_show;
  // Returns the web view that shows the new window, or null to deny it.
  std::function<std::shared_ptr<WebView>(WebView&, const NewWindowRequest&)> on_new_window;
  std::function<PermissionDecision(WebView&, const PermissionRequest&)> on_permission;
  // Called when the main frame starts showing a new document (not for changes inside a page).
  std::function<void(WebView&, const std::string& url)> on_page_load_committed;
  std::function<void(WebView&, const std::string& url)> on_page_load_finished;
  // Called once for each end of the engine process that runs the web view's pages, whatever
  // ended it, after the engine has let go of it. The view then shows its last frame and takes no
  // input until it loads a page again, which starts a new process.
  std::function<void(WebView&, ProcessEndReason)> on_process_ended;
  // When set, the web view is created related to this one (shares its process and window.opener).
  std::shared_ptr<WebView> related_to;
  // When set, this web view's engine view, and with it its engine process, is made only once
  // that web view shows its first page from outside the application's assets (or, should it stay
  // on its own pages, kStartAfterLimit after its first load started): while that page loads, it
  // has the processor first. Until then this one keeps what it is told (bounds, visibility, the
  // address to load, the user agent) for the moment it is made; scripts have no page to run in yet.
  std::shared_ptr<WebView> start_after;
  static constexpr std::chrono::milliseconds kStartAfterLimit{1500};
  // Who paints the pages. The graphics processor composites them by default, which video, WebGL
  // and animations want. The processor alone paints a small page faster at first, and its engine
  // process then keeps no GPU buffers, which is most of an idle process's own memory.
  enum class Painting {
    Accelerated,
    Processor,  // every page, without WebGL: light pages of the application's own
    // The application's own pages by the processor, and from the first navigation to a page
    // from elsewhere on, the graphics processor: a start page that hands over to a site.
    ProcessorUntilRemotePage,
  };
  Painting painting = Painting::Accelerated;

  // What the engine gives the user beyond the page, as a browser tab does. All off by default,
  // so a view of the application's own (a strip of buttons) behaves as part of the window.
  //
  // Ctrl with plus (or =), minus or 0, and Ctrl with the mouse wheel, zoom the page in the usual
  // browser steps; the zoom lasts as long as the view. The page never sees these keys.
  bool user_zoom = false;
  // F5 and Ctrl+R reload the page the view shows (with Shift, bypassing the cache). The page
  // never sees these keys.
  bool reload_keys = false;
  // The context menu: none when off. When on, the engine's editing, spelling, copying and media
  // entries, never one that navigates, downloads or opens a window of the engine's own; on a
  // link, an entry with `open_link_label` (when both it and the handler are set) hands the
  // link's URL to `on_open_link`.
  struct ContextMenu {
    bool enabled = false;
    std::string open_link_label;
    std::function<void(WebView&, const std::string& url)> on_open_link;
  };
  ContextMenu context_menu;
  // The engine's developer tools: its inspector, and its entry in the context menu.
  bool developer_tools = false;
  // The pages count as hidden while their window is fully covered by other windows, where the
  // desktop says so (X11 without a compositor): they stop animating and painting, as in a
  // minimised window, and paint again once the window shows. For animated pages of the
  // application's own; a site's page keeps running as it would in a browser's covered window.
  bool hidden_while_covered = false;
};

class WebView {
 public:
  virtual ~WebView() = default;

  virtual std::string label() const = 0;
  virtual std::string window_label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  // Whether the view is where the window's keyboard input goes.
  virtual Result<bool> has_focus() = 0;
  virtual Status set_bounds(PhysicalRect bounds) = 0;

  virtual Status navigate(const std::string& url) = 0;
  virtual Status reload() = 0;
  virtual Status evaluate_script(const std::string& script) = 0;  // fire and forget
  virtual Result<std::string> url() = 0;
  // Replaces the scripts that run before the page's own in the main frame, for the documents
  // loaded from now on (WebViewConfig::main_frame_scripts).
  virtual Status set_main_frame_scripts(std::vector<std::string> scripts) = 0;

  virtual Result<bool> can_go_back() = 0;
  virtual Result<bool> can_go_forward() = 0;
  virtual Status go_back() = 0;
  virtual Status go_forward() = 0;

  virtual Result<std::string> user_agent() = 0;
  virtual Status set_user_agent(const std::string& user_agent) = 0;

  // Called after every change of the back-forward history, and again should the view's address
  // follow the history only later (pushState): url() then reads where the history led.
  virtual Status on_history_changed(std::function<void(WebView&)> handler) = 0;
  // Called when an element of the page enters (true) or leaves (false) full screen.
  virtual Status on_fullscreen_changed(std::function<void(bool)> handler) = 0;
  // Takes over the notifications the page creates: the engine shows none of them itself and
  // hands each to the handler instead. Engines without the hook say so.
  virtual Status on_page_notification(
      std::function<void(std::shared_ptr<PageNotification>)> handler) {
    (void)handler;
    return make_error("the engine does not hand over page notifications");
  }
};

// ---- windows -----------------------------------------------------------------------------------

struct WindowConfig {
  std::string label;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalRect> position_and_size;  // overrides inner_size and centring
  bool visible = false;
  bool decorations = true;
  bool centered = true;
  Color background;
};

struct WindowEvent {
  struct Resized {
    PhysicalSize size;
  };
  struct ScaleFactorChanged {
    double scale = 1.0;
  };
  struct CloseRequested {};
  struct Focused {
    bool focused = false;
  };
  struct Moved {};
  struct Destroyed {};
  std::variant<Resized, ScaleFactorChanged, CloseRequested, Focused, Moved, Destroyed> kind;
};

// Handed to window event handlers; a close-requested handler may keep the window open.
class WindowEventContext {
 public:
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status request_attention() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  // The window's own minimise, maximise and close paths, as the desktop's buttons take them: a
  // close request reaches the close-requested handlers, which may keep the window open.
  virtual Status minimize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status request_close() = 0;

  // The icons the desktop shows for the window, one per pixel size.
  virtual Status set_icons(const std::vector<std::shared_ptr<const Icon>>& icons) = 0;
  // Colours the title bar the toolkit draws; an error where the window has none of its own.
  virtual Status set_frame_colors(const FrameColors& colors) = 0;

  // The client area in physical pixels (0 × 0 while minimised) and the scale factor.
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<double> scale_factor() = 0;

  // Asks for the given client-area rectangle to be painted again (native drawing on the window).
  virtual Status invalidate(PhysicalRect rect) = 0;

  // Adds a child web view at the given logical bounds.
  virtual Result<std::shared_ptr<WebView>> add_webview(WebViewConfig config,
                                                       LogicalRect bounds) = 0;
  virtual std::shared_ptr<WebView> webview(const std::string& label) = 0;
  // Adds a natively painted overlay above the web views, hidden until placed and shown.
  virtual Result<std::shared_ptr<Overlay>> add_overlay(OverlayConfig config) = 0;
  virtual std::shared_ptr<Overlay> overlay(const std::string& label) = 0;

  virtual Status on_event(std::function<void(const WindowEvent&, WindowEventContext&)> handler) = 0;
  // F6 (and Shift+F6, `backward`), the key that moves the keyboard between a window's panes,
  // taken before a web view or overlay sees it. Once a handler is set the key goes nowhere else.
  virtual Status on_focus_cycle(std::function<void(bool backward)> handler) = 0;
};

// ---- the application ---------------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  StateRegistry& states() { return states_; }

  // Ends the event loop; the process then exits with the code.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the same executable again with the original arguments.
  virtual void restart() = 0;
  // Runs the function on the user-interface thread (at once when called there).
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  // Runs the function on the background task runner.
  virtual void spawn(std::function<void()> task) = 0;

  virtual std::vector<std::string> args() const = 0;
  // The folder for the application's own files (settings, window state).
  virtual std::filesystem::path config_dir() const = 0;
  // The identity under which the desktop groups this process's windows; none when left default.
  virtual std::optional<std::string> process_identity() const = 0;
  // The URL under which the asset origin serves the embedded file at `path` ("index.html").
  virtual std::string asset_url(const std::string& path) const = 0;
  // Hands the URL to the desktop's default handler for it (browser, mail, phone), as one
  // argument and never through a command line; does not wait for the handler.
  virtual Status open_external(const std::string& url) = 0;

  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
  // Decodes a PNG image into a window icon of size × size pixels, scaling it when it differs.
  virtual Result<std::shared_ptr<const Icon>> load_icon(std::string_view png,
                                                        std::uint32_t size) = 0;
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;
  // Every window of the application, in no particular order.
  virtual std::vector<std::shared_ptr<Window>> all_windows() = 0;
  // The desktop notification service; null where there is none.
  virtual Notifier* notifier() { return nullptr; }

  // Saves the tracked window's size, position and maximised state now (also done at exit).
  virtual Status save_window_state() = 0;
  // Whether the desktop session starts the application at login, and changing that.
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status set_autostart(bool enabled) = 0;

  // Shows the tray icon with its menu; fails when the desktop has nowhere to show one.
  virtual Result<std::shared_ptr<Tray>> create_tray(TrayConfig config) = 0;
  // The system-wide key chords service.
  virtual GlobalShortcuts& global_shortcuts() = 0;

 private:
  StateRegistry states_;
};

}  // namespace shell
