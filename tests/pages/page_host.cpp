/*
 * Runs a real WebKit view inside the test process against a local dev site and records what the
 * page does. Starting the host comes first: it brings up the session, swaps the environment and
 * initialises GTK, and the site helpers and page opening then reach that session through the one
 * current host. Opening a page builds its storage, engine context, scripts and window, connects
 * the signal handlers and starts the load last. The handlers append requests, commands,
 * navigations and notifications to the page as the main loop runs. The waits and script evaluation
 * turn that loop, so a test finds new records after one of them.
 */
#include "page_host.h"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include "fake_clock.h"
#include "shell/gtk/channel_message.h"
#include "shell/gtk/web_context.h"
#include "shell/linux/gobject_ptr.h"

namespace pages {
namespace {

using shell::gtk::adopt;
using shell::gtk::retain;

using shell::gtk::channel::kReplyMessage;

// Not owned: the constructor of Host sets it and the destructor clears it. Host::current()
// dereferences it unchecked, so a host must be alive whenever the site helpers or PageView::open
// are called.
Host* current_host = nullptr;

// Replaces this process's environment with the session's, so GTK and the engine's helper
// processes use its display and its private home.
void adopt_environment(const e2e::Environment& env) {
  ::clearenv();
  // The environment was emptied first, so a variable the session does not name is absent here, not
  // inherited from whoever launched the tests.
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
}

// Looks at the last extension only, and case matters: "app.min.js" gives ".js" and so
// text/javascript, while "LOGO.PNG" or a name without an extension falls back to
// application/octet-stream.
std::string mime_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},        {".svg", "image/svg+xml"},  {".ico", "image/x-icon"},
      {".json", "application/json"}};
  const auto found = types.find(file.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

// Files of the build's generated front-end folder, by their path on the asset origin.
std::optional<shell::Asset> frontend_file(std::string_view path) {
  // The leading slash has to go, as joining a folder with an absolute path discards the folder:
  // "/js/app.js" becomes "js/app.js" and then lands under the front-end folder. A path with a ".."
  // part is answered as not found.
  const std::filesystem::path relative = std::filesystem::path(path).relative_path();
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  const auto file = std::filesystem::path(PAGES_FRONTEND_DIR) / relative;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file inserts nothing and sets the stream's fail bit, but str() still gives an empty
  // string, so it is served as an empty asset and not as a missing one.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return shell::Asset{bytes.str(), mime_type_for(file)};
}

// The script is injected into whatever document the top frame loads, hence the protocol test: only
// asset: pages get the variable. Dumping the address as JSON quotes and escapes it, so it becomes
// a valid script string even with quotes or backslashes in it.
std::string start_address_script(const std::string& start) {
  return "if (location.protocol === 'asset:') window.__VESPERIA_START__ = " +
         nlohmann::json(start).dump() + ";";
}

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  // The manager takes its own reference, so ours is dropped on return. Injection at document start
  // puts the source ahead of the page's own scripts, again on each new document, and not in
  // iframes; the two null lists mean no address is filtered.
  auto script = std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)>(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      &webkit_user_script_unref);
  webkit_user_content_manager_add_script(manager, script.get());
}

// Only the proxy a test names: loopback must be reached directly, whatever the machine's settings.
void use_proxy(WebKitWebContext* context, const std::optional<std::string>& proxy) {
  auto* data = webkit_web_context_get_website_data_manager(context);
  if (!proxy) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    return;
  }
  // No ignore list is given, so no host is exempt and loopback requests go through the named proxy
  // too.
  const auto settings =
      std::unique_ptr<WebKitNetworkProxySettings, decltype(&webkit_network_proxy_settings_free)>(
          webkit_network_proxy_settings_new(proxy->c_str(), nullptr),
          &webkit_network_proxy_settings_free);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings.get());
}

// The engine's mock capture devices, so pages can take a microphone on a machine without one.
shell::gtk::GObjectPtr<WebKitSettings> capture_settings() {
  // These switches make capture available but do not grant it; on_permission_request does that
  // when the page asks.
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);
  return settings;
}

// Lets the dev site's origin show notifications without asking.
void allow_site_notifications(WebKitWebContext* context) {
  auto* origin = webkit_security_origin_new_for_uri(Host::current().site_url().c_str());
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  // Frees only the list's links; the origin is a separate reference, released on the next line.
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

// GTK has default settings only once a display is open, so this needs Host::start() to have
// succeeded.
GtkSettings* gtk_settings() {
  return gtk_settings_get_default();
}

// Keeps the main loop waking up while a wait lasts, so a condition outside the loop's own events
// is still looked at.
class LoopTicker {
 public:
  // A blocking loop iteration returns only after something is dispatched. With this 10 ms timer a
  // silent loop still wakes about a hundred times a second, which lets run_until look at its
  // condition and its deadline.
  LoopTicker()
      : source_(g_timeout_add(
            10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)) {}
  // A copy would hold the same source id and remove it a second time.
  LoopTicker(const LoopTicker&) = delete;
  LoopTicker& operator=(const LoopTicker&) = delete;
  ~LoopTicker() { g_source_remove(source_); }

 private:
  guint source_;
};

}  // namespace

// The engine derives prefers-reduced-motion from GTK's animation setting, which is process-wide:
// it is turned off while the view lives and restored after.
class AnimationsOff {
 public:
  // The old value is read before it is overwritten, so a setting that was already off stays off
  // afterwards.
  AnimationsOff() {
    g_object_get(gtk_settings(), "gtk-enable-animations", &was_enabled_, nullptr);
    g_object_set(gtk_settings(), "gtk-enable-animations", FALSE, nullptr);
  }
  AnimationsOff(const AnimationsOff&) = delete;
  AnimationsOff& operator=(const AnimationsOff&) = delete;
  ~AnimationsOff() { g_object_set(gtk_settings(), "gtk-enable-animations", was_enabled_, nullptr); }

 private:
  gboolean was_enabled_ = TRUE;
};

// GTK itself holds a reference to a toplevel window, so it has to be destroyed, not just
// unreferenced; its child view goes with it.
struct WidgetDestroy {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

// Destroyed in reverse order: the window (and with it the view) before the engine context that
// serves its assets, and the storage folder last.
struct PageView::Parts {
  e2e::TempFolder storage;
  std::unique_ptr<shell::gtk::WebContext> context;
  // Declared before the window so that the setting comes back only after the view is gone.
  std::optional<AnimationsOff> animations_off;
  std::unique_ptr<GtkWidget, WidgetDestroy> window;
};

// ---------------------------------------------------------------------------------------------
// Host

Host::Host(Passkey, e2e::Session session) : session_(std::move(session)) {
  current_host = this;
}

// The body runs before the members are destroyed, so the pointer is already null while the session
// shuts down.
Host::~Host() {
  current_host = nullptr;
}

Host& Host::current() {
  return *current_host;
}

e2e::Result<std::unique_ptr<Host>> Host::start() {
  auto session = e2e::Session::start(
      {.window_manager = false, .dbus = true, .devsite = true, .devsite_port = 0});
  if (!session) return e2e::Error{"session: " + session.error()};
  // Has to come before GTK is initialised, which opens the display the environment names;
  // processes started later inherit the same variables.
  adopt_environment(session->env());
  if (!gtk_init_check(nullptr, nullptr))
    return e2e::Error{"GTK cannot open display " + session->display()};
  return std::make_unique<Host>(Passkey{}, std::move(*session));
}

// ---------------------------------------------------------------------------------------------
// The dev site

e2e::Result<> reset_site() {
  const auto reply = e2e::http_post_json(Host::current().site_url() + "/__dev/reset", "{}");
  if (reply.status != 200) return e2e::Error{"reset: " + reply.error + reply.body};
  return {};
}

e2e::Result<> answer_site(const std::string& path, nlohmann::json answer) {
  // Overwrites any "path" the caller put in the answer. A null answer turns into an object here,
  // while an array or a plain value makes the JSON library throw.
  answer["path"] = path;
  const auto reply =
      e2e::http_post_json(Host::current().site_url() + "/__dev/answer", answer.dump());
  if (reply.status != 200) return e2e::Error{"answer: " + reply.error + reply.body};
  return {};
}

e2e::Result<std::vector<SiteRequest>> site_requests() {
  const auto reply = e2e::http_get(Host::current().site_url() + "/__dev/requests");
  if (reply.status != 200) return e2e::Error{"requests: " + reply.error + reply.body};
  // With exceptions off, malformed text parses to a discarded value, which is not an array and so
  // ends in the same error as JSON of the wrong shape.
  const auto list = nlohmann::json::parse(reply.body, nullptr, false);
  if (!list.is_array()) return e2e::Error{"requests: not a list: " + reply.body};
  std::vector<SiteRequest> requests;
  for (const auto& entry : list) {
    // A missing key becomes an empty string: {"method":"GET","path":"/a"} gives an empty search
    // and body. A key that holds something other than a string throws.
    requests.push_back({entry.value("method", ""), entry.value("path", ""),
                        entry.value("search", ""), entry.value("body", "")});
  }
  return requests;
}

e2e::Result<nlohmann::json> site_events() {
  const auto reply = e2e::http_get(Host::current().site_url() + "/__dev/events");
  if (reply.status != 200) return e2e::Error{"events: " + reply.error + reply.body};
  auto list = nlohmann::json::parse(reply.body, nullptr, false);
  if (!list.is_array()) return e2e::Error{"events: not a list: " + reply.body};
  return list;
}

// Yields an address where connections are refused: the socket is bound but never listens. The
// returned object has to stay alive while the address is in use, as holding the socket keeps the
// port from going to another program.
e2e::Result<RefusedPort> RefusedPort::bind() {
  e2e::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return e2e::Error{"socket: " + e2e::errno_text(errno)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into the
  // same structure, in network byte order, hence the ntohs below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return e2e::Error{"bind: " + e2e::errno_text(errno)};
  }
  const auto url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return RefusedPort(std::move(socket), url);
}

// ---------------------------------------------------------------------------------------------
// PageView

PageView::PageView(Passkey) {}

// The handlers hold this object as their data, so they are disconnected before the members go;
// signals sent while the window is torn down can then no longer reach it.
PageView::~PageView() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

// Returns as soon as the load has been started, so callers have to wait before they look at the
// page.
e2e::Result<std::unique_ptr<PageView>> PageView::open(const PageOptions& options) {
  auto storage = e2e::TempFolder::create("vesperia-pages-");
  if (!storage) return e2e::Error{storage.error()};
  // Created on the heap before any signal is connected, because the handlers keep its raw address
  // and ownership moves to the caller at the end.
  auto page = std::make_unique<PageView>(Passkey{});
  page->parts_ = std::make_unique<Parts>(std::move(*storage));
  auto& parts = *page->parts_;

  const auto folder = parts.storage.path();
  shell::gtk::WebContextConfig config;
  // Both folders lie in this page's own temporary folder, so pages share no cookies, storage or
  // cache.
  config.data_dir = folder / "data";
  config.cache_dir = folder / "cache";
  config.assets = &frontend_file;
  if (options.command_channel) config.extension_dir = PAGES_CHANNEL_DIR;
  parts.context = std::make_unique<shell::gtk::WebContext>(std::move(config));
  use_proxy(parts.context->get(), options.http_proxy);
  allow_site_notifications(parts.context->get());
  // Done before the view exists, so the first document already sees reduced motion.
  if (options.reduced_motion) parts.animations_off.emplace();

  auto scripts = adopt(webkit_user_content_manager_new());
  if (options.start_address)
    add_script(scripts.get(), start_address_script(*options.start_address));
  // Scripts run in the order they are added, so the test's own scripts, added last, already find
  // the fake clock in place.
  if (options.fake_clock) add_script(scripts.get(), std::string(kFakeClockScript));
  for (const auto& source : options.scripts) add_script(scripts.get(), source);

  const auto settings = capture_settings();
  // The context and the content manager can only be given at construction. The new widget's
  // reference is floating and the window takes it over below, so view_ is a borrowed pointer that
  // lives as long as the window.
  auto* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context->get(), "settings",
                              settings.get(), "user-content-manager", scripts.get(), nullptr));
  page->view_ = WEBKIT_WEB_VIEW(widget);
  page->refuse_commands_ = options.refuse_commands;
  page->command_answers_ = options.command_answers;
  parts.window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(GTK_WINDOW(parts.window.get()), 800, 600);
  gtk_container_add(GTK_CONTAINER(parts.window.get()), widget);
  gtk_widget_show_all(parts.window.get());

  // Connected before the load starts, so the first document's own request and navigation are
  // recorded too.
  g_signal_connect(page->view_, "resource-load-started", G_CALLBACK(on_resource_load_started),
                   page.get());
  g_signal_connect(page->view_, "user-message-received", G_CALLBACK(on_user_message), page.get());
  g_signal_connect(page->view_, "decide-policy", G_CALLBACK(on_decide_policy), page.get());
  g_signal_connect(page->view_, "show-notification", G_CALLBACK(on_show_notification), page.get());
  g_signal_connect(page->view_, "permission-request", G_CALLBACK(on_permission_request),
                   page.get());
  // A full address wins over the path; otherwise the path is appended to the asset origin as it
  // stands, so it needs its own leading slash.
  const auto uri = options.url.value_or(std::string(kAssetOrigin) + options.path);
  webkit_web_view_load_uri(page->view_, uri.c_str());
  return page;
}

void PageView::on_resource_load_started(WebKitWebView*, WebKitWebResource* resource,
                                        WebKitURIRequest*, gpointer self) {
  const char* uri = webkit_web_resource_get_uri(resource);
  static_cast<PageView*>(self)->requested_.emplace_back(uri ? uri : "");
}

// Returning FALSE leaves a message to the engine's default handling; this happens for other
// message names and for calls that cannot be read. A command is recorded even when it is then
// refused or its arguments are not valid JSON.
gboolean PageView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto& page = *static_cast<PageView*>(self);
  if (g_strcmp0(webkit_user_message_get_name(message), shell::gtk::channel::kInvokeMessage) != 0) {
    return FALSE;
  }
  const auto call = shell::gtk::channel::read_invoke(webkit_user_message_get_parameters(message));
  if (!call) return FALSE;
  page.commands_.push_back({call->command, nlohmann::json::parse(call->args, nullptr, false),
                            call->page_url, call->main_frame});
  const bool ok = !page.refuse_commands_;
  // Replies are JSON text: the value, or the refusal's message as a string.
  const auto answer = page.command_answers_.find(call->command);
  // Refusing wins over a prepared answer. With an answer of 3 for "count", the reply is (true,
  // "3"); for a command without one it is (true, "null"); when refusing it is (false,
  // "\"refused\""), quoted because the text must be JSON.
  const std::string reply = !ok                                     ? "\"refused\""
                            : answer == page.command_answers_.end() ? "null"
                                                                    : answer->second.dump();
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kReplyMessage, g_variant_new("(bs)", ok, reply.c_str())));
  return TRUE;
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  // New-window and response decisions are not recorded. An entry means a navigation was asked for,
  // not that it finished.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<PageView*>(self)->navigations_.emplace_back(uri ? uri : "");
  return FALSE;  // the engine decides as usual
}

gboolean PageView::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                        gpointer self) {
  // The signal only lends the notification; the extra reference keeps it usable for
  // notifications() and click_notification() later.
  static_cast<PageView*>(self)->notifications_.push_back(retain(notification));
  return TRUE;  // handled: nothing reaches the desktop
}

gboolean PageView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                         gpointer) {
  // Only microphone and camera requests are granted; others go to the engine's default handler,
  // which denies them.
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

std::vector<PageNotification> PageView::notifications() const {
  std::vector<PageNotification> shown;
  for (const auto& notification : notifications_) {
    const char* title = webkit_notification_get_title(notification.get());
    const char* body = webkit_notification_get_body(notification.get());
    shown.push_back({title ? title : "", body ? body : ""});
  }
  return shown;
}

// Counts from 0 in the order the notifications were shown; an index past the end throws
// std::out_of_range.
void PageView::click_notification(std::size_t index) {
  webkit_notification_clicked(notifications_.at(index).get());
}

// Makes the engine's asynchronous evaluation look synchronous by turning the main loop until the
// callback has run, so signal handlers and timers can run during the call. A script that throws
// comes back as an error.
e2e::Result<nlohmann::json> evaluate(WebKitWebView* view, const std::string& script) {
  struct Outcome {
    bool done = false;
    e2e::Result<nlohmann::json> value = e2e::Error{"not finished"};
  } outcome;
  auto cancellable = adopt(g_cancellable_new());
  const auto finished = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto& out = *static_cast<Outcome*>(data);
    GError* raw_error = nullptr;
    auto value = adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    const shell::gtk::GErrorPtr error(raw_error);
    out.done = true;
    if (!value) {
      out.value = e2e::Error{error ? error->message : "evaluation failed"};
      return;
    }
    // A result with no JSON form, such as undefined, gives a null string here and is returned as
    // JSON null, the same as a real null.
    const shell::gtk::GCharPtr json(jsc_value_to_json(value.get(), 0));
    out.value = json ? nlohmann::json::parse(json.get(), nullptr, false) : nlohmann::json();
  };
  // The length -1 means the script is null-terminated, and the null world name runs it in the
  // page's own world, where the page's globals are visible.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, cancellable.get(),
                                      finished, &outcome);
  // The callback always runs, even once cancelled, so `outcome` outlives it.
  if (!run_until([&] { return outcome.done; })) g_cancellable_cancel(cancellable.get());
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  return std::move(outcome.value);
}

// The condition is checked before the deadline, so it is tried at least once even with a zero
// timeout, and one that already holds returns without turning the loop. Time spent inside the
// condition is not interrupted, so a slow one can overrun the timeout.
bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const LoopTicker ticker;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

e2e::Result<nlohmann::json> PageView::eval(const std::string& script) {
  return evaluate(view_, script);
}

bool PageView::wait_until(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout) {
  return run_until(condition, timeout);
}

// Runs the script again on each check, so it should have no side effects. Only a JSON true ends
// the wait: 1 or "yes" does not, and a script error counts as not yet, which suits pages still
// loading.
bool PageView::wait_for(const std::string& script, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        const auto value = eval(script);
        return value && *value == true;
      },
      timeout);
}

bool PageView::wait_for_load(const std::string& uri, std::chrono::milliseconds timeout) {
  return wait_until([&] { return this->uri() == uri && !loading(); }, timeout);
}

std::string PageView::uri() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

bool PageView::loading() const {
  return webkit_web_view_is_loading(view_);
}

bool PageView::can_go_back() const {
  return webkit_web_view_can_go_back(view_);
}

bool PageView::can_go_forward() const {
  return webkit_web_view_can_go_forward(view_);
}

std::vector<std::string> PageView::back_list() const {
  std::vector<std::string> uris;
  auto* history = webkit_web_view_get_back_forward_list(view_);
  GList* items = webkit_back_forward_list_get_back_list(history);
  for (GList* item = items; item; item = item->next) {
    uris.emplace_back(
        webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item->data)));
  }
  // Only the list is ours to free; the items belong to the view's history.
  g_list_free(items);
  return uris;
}

// Only starts the navigation; follow it with a wait such as wait_for_load before checking the
// result.
void PageView::go_back() {
  webkit_web_view_go_back(view_);
}

}  // namespace pages
