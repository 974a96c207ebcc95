// The one engine profile every web view of the application shares: its data folders, persistent
// cookies and the asset origin, served as a secure scheme of its own.
#pragma once

#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qt_page_notification.h"
#include "shell/api/config.h"

namespace shell::qt {

class CommandRouter;

// Makes the asset scheme known to the engine; before the QApplication exists.
void register_asset_scheme();

struct ContextConfig {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::function<std::optional<Asset>(std::string_view path)> assets;
  std::vector<std::string> spell_checking_languages;
  std::vector<std::string> notification_origins;
  std::string identifier;  // names the application's library folder (the dictionaries)
};

class QtContext {
 public:
  explicit QtContext(ContextConfig config);
  ~QtContext();
  QtContext(const QtContext&) = delete;
  QtContext& operator=(const QtContext&) = delete;

  // The engine's profile, made on first use (with the first web view).
  QWebEngineProfile* profile();
  const ContextConfig& config() const { return config_; }

  CommandRouter* router() const { return router_; }
  void set_router(CommandRouter* router) { router_ = router; }
  std::function<std::optional<PermissionPrompt>(const PermissionRequest&)> permission_prompt;
  bool mock_capture_devices = false;
  PageNotificationPresenter& notifications() { return notifications_; }
  // The engine's process-wide switches come from the first web view's (WebViewConfig::
  // browser_args): call before its page asks for the profile, which starts the engine.
  void set_engine_args(const std::string& browser_args);
  // The engine shares one page process among related pages (and may among others): a view
  // counts in when its page runs in `pid`, and out when it leaves it. Joining says whether the
  // process is new, one no other view runs in.
  bool join_page_process(qint64 pid);
  void leave_page_process(qint64 pid);

 private:
  void make();

  ContextConfig config_;
  std::optional<std::string> engine_args_;
  PageNotificationPresenter notifications_;  // outlives the profile, which calls it
  std::unique_ptr<QWebEngineUrlSchemeHandler> assets_;
  std::unique_ptr<QWebEngineProfile> profile_;
  CommandRouter* router_ = nullptr;       // owned by the application, which outlives every page
  std::map<qint64, int> page_processes_;  // the views in each running page process
};

}  // namespace shell::qt
