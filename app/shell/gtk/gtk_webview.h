// A child web view of a window: one WebKitWebView placed in its window's layout container.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/api/shell.h"
#include "shell/core/browser_keys.h"
#include "shell/core/history_address.h"
#include "shell/core/navigation_policy.h"
#include "shell/core/start_gate.h"
#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

class WebContext;
class EnginePageNotification;

class GtkShellWebView final : public WebView, public std::enable_shared_from_this<GtkShellWebView> {
 public:
  // Creates the view, and its engine view unless it waits for another view's first load. The
  // owning window places it into `container` with `place`.
  static Result<std::shared_ptr<GtkShellWebView>> create(WebViewConfig config,
                                                         std::string window_label,
                                                         WebContext& context, GtkLayout* container);
  ~GtkShellWebView() override;

  // Null until the engine view is made.
  WebKitWebView* widget() const { return view_.get(); }
  void place(LogicalRect bounds);
  struct EventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
  };
  using EventPtr = std::unique_ptr<GdkEvent, EventFree>;
  // The press of the mouse button the user holds down in this view now, if any, for the window
  // move it starts: a move must carry its device, button and time (and, on Wayland, the serial
  // GDK keeps for that press). A press starts one move at most.
  EventPtr take_held_button_press() { return std::move(held_press_); }

  std::string label() const override { return config_.label; }
  std::string window_label() const override { return window_label_; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<bool> has_focus() override;
  Status set_bounds(PhysicalRect bounds) override;
  Status navigate(const std::string& url) override;
  Status reload() override;
  Status evaluate_script(const std::string& script) override;
  Result<std::string> url() override;
  Status set_main_frame_scripts(std::vector<std::string> scripts) override;
  Result<bool> can_go_back() override;
  Result<bool> can_go_forward() override;
  Status go_back() override;
  Status go_forward() override;
  Result<std::string> user_agent() override;
  Status set_user_agent(const std::string& user_agent) override;
  Status on_history_changed(std::function<void(WebView&)> handler) override;
  Status on_fullscreen_changed(std::function<void(bool)> handler) override;
  Status on_page_notification(
      std::function<void(std::shared_ptr<PageNotification>)> handler) override;

 private:
  struct Passkey {};

 public:
  GtkShellWebView(Passkey, WebViewConfig config, std::string window_label, WebContext& context,
                  GtkLayout* container);

 private:
  static GObjectPtr<WebKitSettings> make_settings(const WebViewConfig& config,
                                                  const WebContext& context);
  static void add_scripts(WebKitUserContentManager* manager,
                          const std::vector<std::string>& sources);
  static ProcessEndReason end_reason(WebKitWebProcessTerminationReason reason);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  Status make_engine_view();
  void attach();
  void connect_signals();
  void connect_policy_signals();
  void connect_input_signals();
  void arm_start_limit();
  void move_painting();
  void follow_covering();
  static gboolean on_window_visibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
  // The view shows another document: the notifications of the one before can no longer be
  // clicked, so the engine may forget them.
  void close_page_notifications();

  // Navigation and policy signals (gtk_webview_policy.cpp).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  bool decide_navigation(WebKitPolicyDecision* decision);
  bool decide_response(WebKitPolicyDecision* decision);
  void send_hold(const NavigationPolicy::Hold& hold);
  void held_reported(WebKitUserMessage* message);
  void forget_held();
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
  static void on_ready_to_show(WebKitWebView*, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);

  // The user's input: presses, keys, the wheel and the context menu (gtk_webview_input.cpp).
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEvent*, gpointer self);
  // The browser keys and Ctrl with the wheel (WebViewConfig::user_zoom, reload_keys).
  static gboolean on_browser_key(GtkWidget*, GdkEventKey*, gpointer self);
  void run(BrowserAction action);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
  void zoom_by(int direction);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  void add_open_link_entry(WebKitContextMenu* menu, const char* uri);

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_enter_fullscreen(WebKitWebView*, gpointer self);
  static gboolean on_leave_fullscreen(WebKitWebView*, gpointer self);
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer self);
  static void on_back_forward_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                      gpointer self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  void history_changed();

  WebViewConfig config_;
  std::string window_label_;
  WebContext& context_;
  GtkLayout* container_;  // owned by the window, which outlives its web views
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<WebKitWebView> view_;
  std::optional<GdkRectangle> placement_;  // logical pixels in the window
  bool visible_ = false;
  std::vector<std::function<void(WebView&)>> history_handlers_;
  HistoryAddress history_address_;
  std::vector<std::function<void(bool)>> fullscreen_handlers_;
  std::function<void(std::shared_ptr<PageNotification>)> notification_handler_;
  std::vector<std::weak_ptr<EnginePageNotification>> page_notifications_;  // of this document
  // The user's gestures, and the documents the main frame may not show whose request the web
  // process stops in the main frame (held_request.h), of the page the main frame shows.
  NavigationPolicy navigation_;
  EventPtr held_press_;
  ZoomScroll zoom_scroll_;  // Ctrl with a touchpad's scrolling, short of a zoom step
  // Views whose engine views wait for this one's first remote page (see start_after), and the
  // limit of that wait.
  StartGate followers_;
  GSourcePtr followers_limit_;
  // The window whose covering hides this view's pages (see hidden_while_covered), and whether
  // it is covered now.
  GtkWidget* covered_window_ = nullptr;
  bool covered_ = false;
};

// Maps Chromium-style switches onto the engine's settings where the engine has an equivalent.
void apply_browser_args(WebKitSettings* settings, const std::string& browser_args);
// The view's website policies for the same arguments (a view takes them only when it is made).
GObjectPtr<WebKitWebsitePolicies> make_website_policies(const std::string& browser_args);

}  // namespace shell::gtk
