// A child web view of a window: one QWebEngineView placed in its window's host widget, over a
// page of the application's shared profile. Its navigation, window and permission decisions are
// connected in qt_webview_policy.cpp.
#pragma once

#include <QPointer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "shell/api/shell.h"
#include "shell/core/browser_keys.h"
#include "shell/core/navigation_policy.h"
#include "shell/core/start_gate.h"

namespace shell::qt {

class QtContext;
class QtPageNotification;

// The engine's page, with its navigation question handed to the view.
class QtWebPage final : public QWebEnginePage {
 public:
  QtWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

  std::function<bool(const QUrl&, NavigationType, bool main_frame)> on_navigation_request;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    return on_navigation_request ? on_navigation_request(url, type, main_frame) : true;
  }
};

class QtWebView final : public WebView, public std::enable_shared_from_this<QtWebView> {
  struct Passkey {};

 public:
  // Creates the view, and its engine view unless it waits for another view's first load; the
  // engine view is a child of `host`.
  static Result<std::shared_ptr<QtWebView>> create(WebViewConfig config, std::string window_label,
                                                   QtContext& context, QWidget* host);
  QtWebView(Passkey, WebViewConfig config, std::string window_label, QtContext& context,
            QWidget* host);
  ~QtWebView() override;

  // Null until the engine view is made (and once Qt destroyed it with its window).
  QWebEngineView* widget() const { return view_; }
  QtWebPage* page() const { return page_; }
  const WebViewConfig& config() const { return config_; }
  QtContext& context() const { return context_; }
  NavigationPolicy& navigation() { return navigation_; }
  // Places the view in its window, in logical pixels.
  void place(LogicalRect bounds);

  // The window is fully covered by others (or shows again): a view whose pages count as hidden
  // then (WebViewConfig::hidden_while_covered) stops painting until it shows.
  void window_covered(bool covered);

  // Whether an element of the page fills the screen; Escape ends that, as in a browser.
  bool in_page_fullscreen() const { return page_fullscreen_; }
  void leave_page_fullscreen();

  // The window's own commands (the command channel's window.* ones).
  Result<nlohmann::ordered_json> start_window_move();
  Result<nlohmann::ordered_json> toggle_window_maximized();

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

  // The page-notification handler, for the profile's presenter; null when none was set.
  const std::function<void(std::shared_ptr<PageNotification>)>& page_notification_handler() const {
    return notification_handler_;
  }

 private:
  Status make_engine_view();
  void connect_signals();
  void loading_changed(const QWebEngineLoadingInfo& info, bool& committed,
                       const std::function<void(const QUrl&)>& commit);
  void apply_settings();
  void add_main_frame_scripts();
  void arm_start_limit();
  void forget_handed_over_first_page();
  void history_changed();
  // Navigation, new windows, permissions, full screen and the engine process's end
  // (qt_webview_policy.cpp).
  void connect_policy();
  bool decide_navigation(const QUrl& url, bool main_frame);
  void open_window(QWebEngineNewWindowRequest& request);
  void answer_permission(const QUrl& origin, QWebEnginePage::Feature feature);
  void fullscreen_requested(QWebEngineFullScreenRequest request);
  void process_ended(QWebEnginePage::RenderProcessTerminationStatus status, int code);
  // The main frame shows another document: the notifications of the one before can no longer
  // be clicked, and its holds are not the new one's.
  void document_changed();

 public:
  // Hands a page's notification to this view's handler (qt_page_notification.cpp's presenter).
  void present_page_notification(std::shared_ptr<QtPageNotification> notification);

 private:
  // The user's input: presses and keys (the gestures they give), the browser keys, Ctrl with the
  // wheel, and the context menu (qt_webview_input.cpp).
  void connect_input();
  bool filter_input(QEvent* event);
  void run(BrowserAction action);
  void zoom_by(int direction);
  void show_context_menu(const QPoint& position);
  void prepare_developer_tools();
  // Whether the user's last press or key in the view is recent enough for a request the page
  // makes now to be the user's (the engine's own notion of the user's activation lasts as long).
  bool input_is_recent() const;

  WebViewConfig config_;
  std::string window_label_;
  QtContext& context_;
  QPointer<QWidget> host_;
  QPointer<QWebEngineView> view_;   // owned by the host widget
  QPointer<QtWebPage> page_;        // owned by the view
  std::optional<QRect> placement_;  // logical pixels in the window
  bool visible_ = false;
  qint64 process_id_ = 0;
  bool page_fullscreen_ = false;
  bool covered_ = false;                   // the engine process the page runs in, once known
  std::optional<std::string> user_agent_;  // until the engine view exists
  std::vector<std::function<void(WebView&)>> history_handlers_;
  std::vector<std::function<void(bool)>> fullscreen_handlers_;
  std::function<void(std::shared_ptr<PageNotification>)> notification_handler_;
  NavigationPolicy navigation_;
  std::optional<std::chrono::steady_clock::time_point> last_input_;
  ZoomScroll zoom_scroll_;  // Ctrl with a touchpad's scrolling, short of a zoom step
  std::vector<int>
      keys_taken_;  // native scan codes of pressed browser keys, whose release goes too
  QPointer<QWebEngineView> developer_tools_;  // a window of its own, once opened
  std::vector<std::weak_ptr<QtPageNotification>> page_notifications_;  // of this document
  // Views whose engine views wait for this one's first remote page (see start_after).
  StartGate followers_;
  bool followers_limit_armed_ = false;
};

}  // namespace shell::qt
