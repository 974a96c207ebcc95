// A child web view of a window: one QWebEngineView placed in its window's host widget, over a
// page of the application's shared profile. Its navigation, window and permission decisions are
// connected in qt_webview_policy.cpp.
#pragma once

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "shell/api/shell.h"
#include "shell/core/navigation_policy.h"
#include "shell/core/start_gate.h"

namespace shell::qt {

class QtContext;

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
  void apply_settings();
  void add_main_frame_scripts();
  void arm_start_limit();
  void history_changed();
  // Navigation, new windows and permissions (qt_webview_policy.cpp).
  void connect_policy();

  WebViewConfig config_;
  std::string window_label_;
  QtContext& context_;
  QPointer<QWidget> host_;
  QPointer<QWebEngineView> view_;   // owned by the host widget
  QPointer<QtWebPage> page_;        // owned by the view
  std::optional<QRect> placement_;  // logical pixels in the window
  bool visible_ = false;
  std::optional<std::string> user_agent_;  // until the engine view exists
  std::vector<std::function<void(WebView&)>> history_handlers_;
  std::vector<std::function<void(bool)>> fullscreen_handlers_;
  std::function<void(std::shared_ptr<PageNotification>)> notification_handler_;
  NavigationPolicy navigation_;
  // Views whose engine views wait for this one's first remote page (see start_after).
  StartGate followers_;
  bool followers_limit_armed_ = false;
};

}  // namespace shell::qt
