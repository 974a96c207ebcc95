#include "web_context.h"

#include <string>

#include "shell/api/log.h"
#include "shell/core/spelling.h"
#include "shell/core/timeline.h"

namespace shell::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason,
            const char* mime_type) {
  auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

WebContext::WebContext(WebContextConfig config) : config_(std::move(config)) {}

// Made with the first web view, after the window shows: making it starts the engine's network
// process and costs a good part of a start-up's own work.
WebKitWebContext* WebContext::get() {
  if (!context_) make();
  return context_.get();
}

void WebContext::make() {
  const auto data = config_.data_dir.string();
  const auto cache = config_.cache_dir.string();
  // Without a home folder nothing is kept: the engine's data lives in memory only.
  const bool keep = !config_.data_dir.empty() && !config_.cache_dir.empty();
  auto manager = adopt(keep ? WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
                                  WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                  data.c_str(), "base-cache-directory", cache.c_str(), nullptr))
                            : webkit_website_data_manager_new_ephemeral());
  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!config_.extension_dir.empty()) {
    webkit_web_context_set_web_extensions_directory(context_.get(), config_.extension_dir.c_str());
  }

  // Without persistent storage, cookies (and so the user's sign-in) die with the process.
  if (keep) {
    const auto cookies = (config_.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  if (notification_origins_) watch_notification_permissions();
  start_spell_checking();
  g_signal_connect(
      context_.get(), "initialize-web-extensions",
      G_CALLBACK(+[](WebKitWebContext*, gpointer) { note_time("web process starting"); }), nullptr);

  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &WebContext::serve_asset,
                                         this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The network process sets up its proxy resolver with its first lookup or request; asked
  // now, that happens while the first page's process starts instead of delaying its first
  // request.
  for (const auto& host : config_.prefetch_hosts) {
    webkit_web_context_prefetch_dns(context_.get(), host.c_str());
  }
  note_time("engine context made");
}

// The engine checks the editable fields with every language of the list that has a dictionary
// installed and leaves the others out; with none of them it checks nothing.
void WebContext::start_spell_checking() {
  if (config_.spell_checking_languages.empty()) return;
  std::vector<std::string> desktop;
  for (const gchar* const* name = g_get_language_names(); *name; ++name)
    desktop.emplace_back(*name);
  const auto languages = spelling_languages(config_.spell_checking_languages, desktop);
  std::vector<const gchar*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context_.get(), names.data());
  webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
  std::string used;
  if (const auto* const* loaded = webkit_web_context_get_spell_checking_languages(context_.get())) {
    for (; *loaded; ++loaded) used += std::string(used.empty() ? "" : ", ") + *loaded;
  }
  if (used.empty()) {
    log(LogLevel::Warn, "shell", "spell checking off: no dictionary installed for its languages");
  } else {
    log(LogLevel::Debug, "shell", "spell checking in " + used);
  }
}

void WebContext::allow_notifications(std::vector<std::string> origins) {
  const bool watched = context_ && notification_origins_;
  notification_origins_ = std::move(origins);
  if (!context_) return;  // applied when the context is made
  if (watched) {
    initialize_notification_permissions(context_.get(), this);
  } else {
    watch_notification_permissions();
  }
}

// Web processes ask for the permissions when they start; processes already running get them now.
// A context whose owner never set them leaves them to whoever did.
void WebContext::watch_notification_permissions() {
  g_signal_connect(context_.get(), "initialize-notification-permissions",
                   G_CALLBACK(&WebContext::initialize_notification_permissions), this);
  initialize_notification_permissions(context_.get(), this);
}

void WebContext::initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  if (!self->notification_origins_) return;
  GList* allowed = nullptr;
  for (const auto& origin : *self->notification_origins_) {
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void WebContext::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<const WebContext*>(self)->serve(request);
}

void WebContext::serve(WebKitURISchemeRequest* request) const {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = config_.assets && path ? config_.assets(path) : std::nullopt;
  if (!asset) {
    auto empty =
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)>(g_bytes_new(nullptr, 0), &g_bytes_unref);
    finish(request, empty.get(), 404, "Not Found", "text/plain");
    return;
  }
  auto body = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>(
      g_bytes_new(asset->bytes.data(), asset->bytes.size()), &g_bytes_unref);
  finish(request, body.get(), 200, "OK", asset->mime_type.c_str());
}

}  // namespace shell::gtk
