// The one web engine context that every web view of the application shares: its data folders,
// persistent cookies and the asset origin.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/asset_origin.h"
#include "shell/api/config.h"
#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

class CommandRouter;

struct WebContextConfig {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path extension_dir;  // holds the web process side of the command channel
  std::function<std::optional<Asset>(std::string_view path)> assets;
  // Hosts the first pages will reach, looked up as the context is made (with the first web view).
  std::vector<std::string> prefetch_hosts;
  // Spell checking languages the application wants (ShellConfig::spell_checking_languages).
  std::vector<std::string> spell_checking_languages;
};

class WebContext {
 public:
  explicit WebContext(WebContextConfig config);
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // The engine's context, made on first use.
  WebKitWebContext* get();
  CommandRouter* router() const { return router_; }
  std::function<std::optional<PermissionPrompt>(const PermissionRequest&)> permission_prompt;
  bool mock_capture_devices = false;
  void set_router(CommandRouter* router) { router_ = router; }
  // Pages of these origins ("scheme://host:port") may show notifications without asking; their
  // Notification.permission reads "granted" from the first load.
  void allow_notifications(std::vector<std::string> origins);

 private:
  void make();
  void watch_notification_permissions();
  void start_spell_checking();
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request) const;
  static void initialize_notification_permissions(WebKitWebContext* context, gpointer self);

  WebContextConfig config_;
  GObjectPtr<WebKitWebContext> context_;
  std::optional<std::vector<std::string>> notification_origins_;  // none: not ours to set
  CommandRouter* router_ = nullptr;  // owned by the application, which outlives every page
};

}  // namespace shell::gtk
