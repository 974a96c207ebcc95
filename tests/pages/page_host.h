// Runs the embedded front-end pages in the real web engine, in-process, for tests: a private X
// display and the dev site for the whole test program, and one web view per test on an asset
// origin of its own that serves the build's generated front-end folder.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/support/e2e.h"
#include "shell/api/asset_origin.h"
#include "shell/linux/gobject_ptr.h"

namespace pages {

using namespace std::chrono_literals;

// Generous: it only turns a hang into a failure.
inline constexpr std::chrono::milliseconds kWaitTimeout = 30s;

// The test program's desktop: an X display without a window manager, a private session bus
// (without one the engine's process starts a bus of its own on the display, which outlives the
// test) and the dev site on a free port, with GTK initialised on that display. One per process,
// owned by main(); tests reach it through `current()`.
class Host {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static e2e::Result<std::unique_ptr<Host>> start();
  Host(Passkey, e2e::Session session);
  static Host& current();

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // The dev site's base URL, without a trailing slash.
  const std::string& site_url() const { return session_.site_url(); }
  const e2e::Session& session() const { return session_; }

 private:
  e2e::Session session_;
};

// One request the dev site received.
struct SiteRequest {
  std::string method;
  std::string path;
  std::string search;  // "?..." or ""
  std::string body;    // as sent, or "" without one
};

// Forgets earlier requests and answer overrides.
e2e::Result<> reset_site();
// Changes how the dev site answers `path`: {"status": 404}, {"hang": true}, {} to restore it.
e2e::Result<> answer_site(const std::string& path, nlohmann::json answer);
e2e::Result<std::vector<SiteRequest>> site_requests();
// The events pages posted to the dev site, oldest first, each with the server's `time`.
e2e::Result<nlohmann::json> site_events();
// A loopback port held bound but not listening for the object's life, so connections to it are
// refused and no other program can take it meanwhile.
class RefusedPort {
 public:
  static e2e::Result<RefusedPort> bind();
  const std::string& url() const { return url_; }  // http://127.0.0.1:PORT

 private:
  RefusedPort(e2e::UniqueFd socket, std::string url)
      : socket_(std::move(socket)), url_(std::move(url)) {}
  e2e::UniqueFd socket_;
  std::string url_;
};

// Evaluates a script in the view's page and returns its completion value as JSON (null for
// undefined); an exception in the page is an error.
e2e::Result<nlohmann::json> evaluate(WebKitWebView* view, const std::string& script);
// Runs the main loop until `condition` holds; false if it still does not after `timeout`.
bool run_until(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kWaitTimeout);

// The X window of a realised GTK window, for input through XTest; 0 for none.
unsigned long x11_window_id(GtkWidget* toplevel);

struct PageOptions {
  std::string path = "/index.html";  // on the asset origin
  // Sets window.__VESPERIA_START__ on the asset origin before the page's scripts, as the page
  // bridge does; none leaves it unset.
  std::optional<std::string> start_address;
  // Replaces setTimeout, setInterval, their clear functions and Date.now in every top-level page
  // (the site's too) with a clock that moves only when the test calls `__clock.advance(ms)`, which
  // runs the timers falling due in order; `__clock.pending()` lists the time left on each pending
  // timer, soonest first. Network and rendering keep real time.
  bool fake_clock = false;
  // Makes the engine report prefers-reduced-motion: reduce. The engine follows GTK's
  // gtk-enable-animations setting, which is process-wide: it is off while this view lives.
  bool reduced_motion = false;
  // Sends every network request through this HTTP proxy, such as the dev site's URL (it answers
  // requests for absolute URLs as its own), so a page can be tested against addresses written
  // into it. None: straight to the network.
  std::optional<std::string> http_proxy;
  // More scripts run at document start in every top-level page.
  std::vector<std::string> scripts;
  // An absolute URL to open instead of `path` on the asset origin (a dev-site page, say).
  std::optional<std::string> url;
  // Gives every frame the application's command channel (`__SHELL_IPC__`, from the shell's own
  // web process extension). Calls are recorded in `PageView::commands()` and answered with null,
  // or refused with an error when `refuse_commands` is set.
  bool command_channel = true;
  bool refuse_commands = false;
  // What calls of a command answer instead of null, by command name.
  std::map<std::string, nlohmann::json> command_answers;
};

// One call a page made on the command channel, as the engine reported it.
struct CommandCall {
  std::string command;
  nlohmann::json args;
  std::string frame_uri;
  bool main_frame = false;
};

// A notification a page showed; the view keeps it so a test can click it.
struct PageNotification {
  std::string title;
  std::string body;
};

// A web view in a window of its own on the host's display, with its own engine context (fresh
// storage and cache) and asset origin "asset://shell.invalid/". The engine's mock microphone and
// camera stand in for capture devices and every capture request is granted; the dev site may show
// notifications, which the view records instead of the desktop.
class PageView {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  static constexpr std::string_view kAssetOrigin = shell::kAssetOrigin;

  // Starts loading the page; it does not wait for the load, which the page may leave at once.
  static e2e::Result<std::unique_ptr<PageView>> open(const PageOptions& options);
  explicit PageView(Passkey);

  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;
  ~PageView();

  // Evaluates a script in the page and returns its completion value as JSON (null for
  // undefined); an exception in the page is an error.
  e2e::Result<nlohmann::json> eval(const std::string& script);
  // Runs the main loop until `condition` holds; false if it still does not after `timeout`.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = kWaitTimeout);
  // Waits until a script's value is true in the page.
  bool wait_for(const std::string& script, std::chrono::milliseconds timeout = kWaitTimeout);
  // Waits until the view shows `uri` and has finished loading it.
  bool wait_for_load(const std::string& uri, std::chrono::milliseconds timeout = kWaitTimeout);

  std::string uri() const;
  bool loading() const;
  bool can_go_back() const;
  bool can_go_forward() const;
  std::vector<std::string> back_list() const;
  void go_back();

  // Every resource the page asked the engine for (documents, images, fetches), in order.
  const std::vector<std::string>& requested() const { return requested_; }
  // Every command channel call, in order.
  const std::vector<CommandCall>& commands() const { return commands_; }
  // Every navigation a frame of the page asked for (links, location changes, reloads), in order,
  // as the engine asked whether to allow it.
  const std::vector<std::string>& navigations() const { return navigations_; }
  std::vector<PageNotification> notifications() const;
  // Clicks a recorded notification, as the desktop would.
  void click_notification(std::size_t index);

  WebKitWebView* view() const { return view_; }

 private:
  struct Parts;
  static void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource,
                                       WebKitURIRequest*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                       gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);

  std::unique_ptr<Parts> parts_;
  WebKitWebView* view_ = nullptr;  // owned by the window in `parts_`
  bool refuse_commands_ = false;
  std::map<std::string, nlohmann::json> command_answers_;
  std::vector<std::string> requested_;
  std::vector<CommandCall> commands_;
  std::vector<std::string> navigations_;
  std::vector<shell::gtk::GObjectPtr<WebKitNotification>> notifications_;
};

}  // namespace pages
