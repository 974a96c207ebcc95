#include "gtk_webview.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "command_router.h"
#include "shell/api/log.h"
#include "shell/core/held_request.h"
#include "shell/core/permissions.h"
#include "shell/core/zoom.h"
#include "shell/linux/main_thread.h"
#include "timeline.h"
#include "wayland_desktop.h"
#include "web_context.h"

namespace shell::gtk {
namespace {

// "scheme://host[:port]" of a URL, or its scheme alone: enough to follow a load without logging
// which page of a site it was.
std::string url_origin(const char* uri) {
  if (!uri) return "";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "";
  std::string origin = g_uri_get_scheme(parsed);
  if (const char* host = g_uri_get_host(parsed)) {
    origin += std::string("://") + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return origin;
}

bool is_asset_page(const char* uri) {
  return uri && same_origin(kAssetOrigin, uri);
}

// Addresses whose documents the engine fetches over the network.
bool is_requested_over_network(const char* uri) {
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;  // interned: not freed
  return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

GdkRGBA to_rgba(Color color) {
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// Turns off an engine feature flag by its identifier, when this engine version has it.
void disable_feature(WebKitSettings* settings, const char* identifier) {
  auto features = std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)>(
      webkit_settings_get_all_features(), &webkit_feature_list_unref);
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    auto* feature = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
}

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) {
      return PermissionKind::DisplayCapture;
    }
    return webkit_user_media_permission_is_for_video_device(media) ? PermissionKind::Camera
                                                                   : PermissionKind::Microphone;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
    return PermissionKind::MediaKeySystemAccess;
  }
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::PointerLock;
  return PermissionKind::Other;
}

void on_prompt_answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = WEBKIT_PERMISSION_REQUEST(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A small question over the window; the page waits for the answer without blocking the loop.
void ask_user(GtkWidget* view, WebKitPermissionRequest* request, const PermissionPrompt& prompt) {
  auto* toplevel = gtk_widget_get_toplevel(view);
  auto* dialog = gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                        GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_NONE, "%s", prompt.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), prompt.deny_label.c_str(), GTK_RESPONSE_REJECT,
                         prompt.allow_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_answered), g_object_ref(request));
  gtk_widget_show(dialog);
}

}  // namespace

// The engine's notification object. The engine keeps each notification it hands over, texts
// and all, until it is closed, so this handle closes it once the application lets go of the
// handle, and lets go of the engine's object itself as soon as the page that made it is gone.
class EnginePageNotification final : public PageNotification {
 public:
  explicit EnginePageNotification(WebKitNotification* notification)
      : notification_(retain(notification)),
        closed_handler_(g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this)) {}
  ~EnginePageNotification() override { close(); }
  EnginePageNotification(const EnginePageNotification&) = delete;
  EnginePageNotification& operator=(const EnginePageNotification&) = delete;

  std::string title() const override {
    return notification_ ? text(webkit_notification_get_title(notification_.get())) : "";
  }
  std::string body() const override {
    return notification_ ? text(webkit_notification_get_body(notification_.get())) : "";
  }
  // The engine raises the show event itself once the notification is handed over, whether a
  // toast shows or not; it has no way to wait for the application (README).
  void report_shown() override {}
  void report_clicked() override {
    if (notification_) webkit_notification_clicked(notification_.get());
  }

  // The page that made it is gone: no click can reach it any more.
  void close() {
    if (!notification_) return;
    const auto notification = std::move(notification_);
    g_signal_handler_disconnect(notification.get(), closed_handler_);
    webkit_notification_close(notification.get());
  }

 private:
  static std::string text(const gchar* value) { return value ? value : ""; }

  // The page closed it, or the engine did with the page: let go of it, once its signal is over.
  static void on_closed(WebKitNotification* notification, gpointer data) {
    auto* self = static_cast<EnginePageNotification*>(data);
    g_signal_handler_disconnect(notification, self->closed_handler_);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return gboolean(G_SOURCE_REMOVE); },
        self->notification_.release(), g_object_unref);
  }

  GObjectPtr<WebKitNotification> notification_;
  gulong closed_handler_;
};

namespace {

GtkWindow* toplevel_window(GtkWidget* widget) {
  auto* toplevel = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

const char* load_event_name(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return "started";
    case WEBKIT_LOAD_REDIRECTED:
      return "redirected";
    case WEBKIT_LOAD_COMMITTED:
      return "committed";
    case WEBKIT_LOAD_FINISHED:
      return "finished";
  }
  return "changed";
}

// The entries of the engine's context menu a user of the page expects: editing, spelling,
// copying and the media controls. Never one that navigates (the title bar and the keys do), saves
// a download, or opens a window of the engine's own past the application's link rules.
bool is_user_entry(WebKitContextMenuAction action, bool developer_tools) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return developer_tools;
    default:
      return false;
  }
}

// Leaves the user's entries, with one separator at most between groups and none at the ends.
void keep_user_entries(WebKitContextMenu* menu, bool developer_tools) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_entry = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* link = items; link; link = link->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (after_entry && !pending_separator) {
        pending_separator = item;
      } else {
        webkit_context_menu_remove(menu, item);
      }
      continue;
    }
    if (!is_user_entry(webkit_context_menu_item_get_stock_action(item), developer_tools)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    after_entry = true;
    pending_separator = nullptr;
  }
  if (pending_separator) webkit_context_menu_remove(menu, pending_separator);
  g_list_free(items);
}

// The link a context menu entry hands to the application, and the view it came from.
struct MenuLink {
  std::weak_ptr<GtkShellWebView> view;
  std::string uri;
};

}  // namespace

constexpr std::string_view kAutoplayWithoutGesture = "--autoplay-policy=no-user-gesture-required";

void apply_browser_args(WebKitSettings* settings, const std::string& browser_args) {
  std::istringstream words(browser_args);
  for (std::string word; words >> word;) {
    if (word == kAutoplayWithoutGesture) {
      webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    } else if (word == "--disable-background-timer-throttling") {
      disable_feature(settings, "HiddenPageDOMTimerThrottlingEnabled");
      disable_feature(settings, "HiddenPageDOMTimerThrottlingAutoIncreases");
    }
    // Other switches name features of engines other than this one.
  }
}

GObjectPtr<WebKitWebsitePolicies> make_website_policies(const std::string& browser_args) {
  std::istringstream words(browser_args);
  for (std::string word; words >> word;) {
    // Media that starts without a gesture may start with its sound, too: the engine otherwise
    // lets such media play only muted.
    if (word == kAutoplayWithoutGesture) {
      return adopt(
          webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    }
  }
  return adopt(webkit_website_policies_new());
}

GtkShellWebView::GtkShellWebView(Passkey, WebViewConfig config, std::string window_label,
                                 WebContext& context, GtkLayout* container)
    : config_(std::move(config)),
      window_label_(std::move(window_label)),
      context_(context),
      container_(container) {}

GtkShellWebView::~GtkShellWebView() {
  if (covered_window_) g_signal_handlers_disconnect_by_data(covered_window_, this);
  if (!view_) return;
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_.get()), this);
}

GObjectPtr<WebKitSettings> GtkShellWebView::make_settings(const WebViewConfig& config,
                                                          const WebContext& context) {
  auto settings = adopt(webkit_settings_new());
  apply_browser_args(settings.get(), config.browser_args);
  webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
  // Voice and video calls: capture devices and peer connections.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings.get(), context.mock_capture_devices);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), config.developer_tools);
  if (config.painting != WebViewConfig::Painting::Accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (config.painting == WebViewConfig::Painting::Processor) {
    webkit_settings_set_enable_webgl(settings.get(), FALSE);
  }
  return settings;
}

void GtkShellWebView::add_scripts(WebKitUserContentManager* manager,
                                  const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    auto script = std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)>(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        &webkit_user_script_unref);
    webkit_user_content_manager_add_script(manager, script.get());
  }
}

Result<std::shared_ptr<GtkShellWebView>> GtkShellWebView::create(WebViewConfig config,
                                                                 std::string window_label,
                                                                 WebContext& context,
                                                                 GtkLayout* container) {
  auto leader = std::dynamic_pointer_cast<GtkShellWebView>(std::exchange(config.start_after, {}));
  auto self = std::make_shared<GtkShellWebView>(Passkey{}, std::move(config),
                                                std::move(window_label), context, container);
  self->settings_ = make_settings(self->config_, context);
  if (leader && !leader->followers_released_) {
    leader->followers_.push_back([weak = self->weak_from_this()] {
      auto waiting = weak.lock();
      if (!waiting) return;
      if (auto made = waiting->make_engine_view(); !made) {
        log(LogLevel::Error, "shell",
            "web view " + waiting->config_.label + " not made: " + made.error().message);
      }
    });
    leader->limit_followers_wait();
    return self;
  }
  if (auto made = self->make_engine_view(); !made) return made.error();
  return self;
}

// Making the engine's view starts its engine process (or, related to another view, joins that
// one's), so a view that waits for another holds back its process as well as its load.
Status GtkShellWebView::make_engine_view() {
  auto scripts = adopt(webkit_user_content_manager_new());
  add_scripts(scripts.get(), config_.main_frame_scripts);
  GtkWidget* widget = nullptr;
  const auto policies = make_website_policies(config_.browser_args);
  auto related = std::dynamic_pointer_cast<GtkShellWebView>(config_.related_to);
  if (related) {
    widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->widget(),
                                     "settings", settings_.get(), "user-content-manager",
                                     scripts.get(), "website-policies", policies.get(), nullptr));
  } else {
    widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                     "settings", settings_.get(), "user-content-manager",
                                     scripts.get(), "website-policies", policies.get(), nullptr));
  }
  if (!widget) return make_error("the web view could not be created");
  view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
  const auto background = to_rgba(config_.background);
  webkit_web_view_set_background_color(view_.get(), &background);
  connect_signals();
  attach();
  if (config_.hidden_while_covered) follow_covering();
  if (!config_.url.empty()) webkit_web_view_load_uri(view_.get(), config_.url.c_str());
  note_time("web view " + config_.label + " created");
  return {};
}

void GtkShellWebView::place(LogicalRect bounds) {
  placement_ = GdkRectangle{
      static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)),
      static_cast<int>(std::lround(bounds.width)), static_cast<int>(std::lround(bounds.height))};
  attach();
}

// Puts the engine view where, and as, the application last asked, once both are known.
void GtkShellWebView::attach() {
  if (!view_ || !placement_) return;
  auto* widget = GTK_WIDGET(view_.get());
  if (gtk_widget_get_parent(widget)) {
    gtk_layout_move(container_, widget, placement_->x, placement_->y);
  } else {
    gtk_layout_put(container_, widget, placement_->x, placement_->y);
  }
  gtk_widget_set_size_request(widget, placement_->width, placement_->height);
  gtk_widget_set_visible(widget, visible_);
}

void GtkShellWebView::first_load_started() {
  if (first_load_started_) return;
  first_load_started_ = true;
  limit_followers_wait();
}

// A view that stays on the application's own pages (a start page waiting for the network)
// holds its followers back only so long after its first load started.
void GtkShellWebView::limit_followers_wait() {
  if (!first_load_started_ || followers_.empty() || followers_limit_) return;
  followers_limit_.reset(
      g_timeout_source_new(static_cast<guint>(WebViewConfig::kStartAfterLimit.count())));
  g_source_set_callback(
      followers_limit_.get(),
      +[](gpointer self) {
        static_cast<GtkShellWebView*>(self)->release_followers();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(followers_limit_.get(), nullptr);
}

// The first page from elsewhere starts the views waiting for it.
void GtkShellWebView::page_committed(const char* uri) {
  if (!followers_released_ && uri && !is_asset_page(uri)) release_followers();
}

// The painting moves to the graphics processor once the navigation away from the application's
// pages is allowed, before the page it leads to exists, so that page is composited from its first
// paint: a page whose compositing changes under it may lose keys the user types meanwhile.
bool GtkShellWebView::painting_moves_for(const char* uri) const {
  return config_.painting == WebViewConfig::Painting::ProcessorUntilRemotePage && uri &&
         !is_asset_page(uri);
}

void GtkShellWebView::move_painting() {
  config_.painting = WebViewConfig::Painting::Accelerated;
  webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  note_time("web view " + config_.label + ": painting moved to the graphics processor");
}

// The engine stops a page's animations and painting while its view is unmapped, as in a hidden
// or minimised window, but it does not follow the window being covered. The window server says
// when it is (X11, where no compositor draws every window offscreen), and the view is unmapped
// then, apart from the shown or hidden state the application asked for.
void GtkShellWebView::follow_covering() {
  auto* window = gtk_widget_get_toplevel(GTK_WIDGET(container_));
  if (!GTK_IS_WINDOW(window)) return;
  covered_window_ = window;
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_window_visibility), this);
}

gboolean GtkShellWebView::on_window_visibility(GtkWidget*, GdkEventVisibility* event,
                                               gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  if (covered == self->covered_ || !self->view_) return FALSE;
  self->covered_ = covered;
  gtk_widget_set_child_visible(GTK_WIDGET(self->view_.get()), !covered);
  log(LogLevel::Debug, "shell",
      "web view " + self->config_.label +
          (covered ? ": hidden while its window is covered" : ": shown with its window"));
  return FALSE;
}

void GtkShellWebView::release_followers() {
  if (followers_released_) return;
  followers_released_ = true;
  followers_limit_.reset();
  for (auto& waiting : std::exchange(followers_, {})) waiting();
}

void GtkShellWebView::connect_signals() {
  auto* view = view_.get();
  // Mapping a window raises it; the overlays painted over a view stay above it.
  g_signal_connect_after(view, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                           if (!gtk_widget_get_has_window(widget)) return;
                           if (auto* window = gtk_widget_get_window(widget)) {
                             gdk_window_lower(window);
                           }
                         }),
                         nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), this);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_input), this);
  // Ahead of the engine's own handlers, which hand the event to the page first.
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_browser_key), this);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  if (config_.related_to) {  // opened by a page
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view, "close", G_CALLBACK(on_close), this);
  }
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
  g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed",
                   G_CALLBACK(on_back_forward_changed), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
}

gboolean GtkShellWebView::on_browser_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<GtkShellWebView*>(data)->browser_key(*event) ? TRUE : FALSE;
}

bool GtkShellWebView::browser_key(const GdkEventKey& key) {
  const auto modifiers = key.state & gtk_accelerator_get_default_mod_mask();
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  // Ctrl, with or without Shift (plus is a shifted key on many layouts), and nothing else.
  const bool control = (modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  if (config_.reload_keys) {
    const bool f5 =
        key.keyval == GDK_KEY_F5 && (modifiers & ~(GDK_SHIFT_MASK | GDK_CONTROL_MASK)) == 0;
    const bool ctrl_r = control && (key.keyval == GDK_KEY_r || key.keyval == GDK_KEY_R);
    if (f5 || ctrl_r) {
      if (shift) {
        webkit_web_view_reload_bypass_cache(view_.get());
      } else {
        webkit_web_view_reload(view_.get());
      }
      return true;
    }
  }
  if (!config_.user_zoom || !control) return false;
  switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoom_by(1);
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      zoom_by(-1);
      return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view_.get(), 1.0);
      return true;
    default:
      return false;
  }
}

gboolean GtkShellWebView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (!self->config_.user_zoom || modifiers != GDK_CONTROL_MASK) return FALSE;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      self->zoom_by(1);
      break;
    case GDK_SCROLL_DOWN:
      self->zoom_by(-1);
      break;
    case GDK_SCROLL_SMOOTH:
      // A wheel's notch is one unit; a touchpad's small deltas add up to one step.
      self->zoom_scroll_ += event->delta_y;
      if (std::abs(self->zoom_scroll_) >= 1.0) {
        self->zoom_by(self->zoom_scroll_ < 0 ? 1 : -1);
        self->zoom_scroll_ = 0;
      }
      break;
    default:
      break;
  }
  return TRUE;
}

void GtkShellWebView::zoom_by(int direction) {
  webkit_web_view_set_zoom_level(
      view_.get(), next_zoom_step(webkit_web_view_get_zoom_level(view_.get()), direction));
}

gboolean GtkShellWebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult* hit, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const auto& wanted = self->config_.context_menu;
  if (!wanted.enabled) return TRUE;
  keep_user_entries(menu, self->config_.developer_tools);
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  if (link && wanted.on_open_link && !wanted.open_link_label.empty()) {
    self->add_open_link_entry(menu, link);
  }
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// The engine would open the link in a window of its own; the application decides instead.
void GtkShellWebView::add_open_link_entry(WebKitContextMenu* menu, const char* uri) {
  auto action = adopt(g_simple_action_new("open-link", nullptr));
  auto link = std::make_unique<MenuLink>(MenuLink{weak_from_this(), uri});
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        const auto* chosen = static_cast<const MenuLink*>(data);
        const auto view = chosen->view.lock();
        if (view && view->config_.context_menu.on_open_link) {
          view->config_.context_menu.on_open_link(*view, chosen->uri);
        }
      }),
      link.release(),
      +[](gpointer data, GClosure*) { std::unique_ptr<MenuLink>(static_cast<MenuLink*>(data)); },
      GConnectFlags{});
  const bool others = webkit_context_menu_get_n_items(menu) > 0;
  webkit_context_menu_insert(
      menu,
      webkit_context_menu_item_new_from_gaction(
          G_ACTION(action.get()), config_.context_menu.open_link_label.c_str(), nullptr),
      0);
  if (others) webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 1);
}

gboolean GtkShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (self->config_.on_navigation && self->decide_navigation(decision)) return TRUE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!self->painting_moves_for(uri)) return FALSE;
    // Answered first, so the page's request goes out while its process changes its painting.
    webkit_policy_decision_use(decision);
    self->move_painting();
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && self->config_.on_navigation) {
    return self->decide_response(decision);
  }
  return FALSE;
}

bool GtkShellWebView::fresh_gesture(WebKitNavigationAction* action) const {
  return webkit_navigation_action_is_user_gesture(action) && input_events_ > used_input_;
}

// Any frame's navigation, before it starts; the engine does not say which frame.
bool GtkShellWebView::decide_navigation(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool gesture = fresh_gesture(action);
  const NavigationRequest asked{uri ? uri : "", NavigationRequest::Stage::BeforeNavigation,
                                gesture};
  if (config_.on_navigation(*this, asked)) {
    hold_from_main_frame(uri, gesture);
    return false;
  }
  // A refused navigation may have been handed to another program: that took the gesture.
  if (gesture) use_gesture();
  webkit_policy_decision_ignore(decision);
  return true;
}

// A document the main frame may not show, from a navigation of any frame: its web process learns
// the address before the navigation goes on, so the main frame's request for it, should this be
// the main frame's navigation, never leaves (held_request.h); frames inside the page load it.
void GtkShellWebView::hold_from_main_frame(const char* uri, bool gesture) {
  if (!config_.main_frame_may_show || !is_requested_over_network(uri) ||
      config_.main_frame_may_show(uri)) {
    return;
  }
  const auto id = ++last_held_id_;
  held_.push_back({id, uri, gesture ? input_events_ : 0});
  if (held_.size() > held::kMaxHeld) held_.pop_front();
  const std::string address(held::without_fragment(uri));
  webkit_web_view_send_message_to_page(
      view_.get(),
      webkit_user_message_new(held::kHoldMessage,
                              g_variant_new(held::kHoldFormat, guint64{id}, address.c_str())),
      nullptr, nullptr, nullptr);
}

// The web process stopped the main frame's request of a hold: the address is judged as the main
// frame's document, with the gesture its navigation had, unless a window or a hand-off took that
// gesture meanwhile.
void GtkShellWebView::judge_held(std::uint64_t id) {
  const auto found = std::ranges::find(held_, id, &HeldDocument::id);
  if (found == held_.end()) return;
  const auto held = std::move(*found);
  held_.erase(found);
  const bool gesture = held.gesture_input > used_input_;
  const NavigationRequest document{held.url, NavigationRequest::Stage::MainFrameLoad, gesture};
  if (!config_.on_navigation(*this, document) && gesture) {
    used_input_ = std::max(used_input_, held.gesture_input);
  }
}

// Every document the main frame is about to show, redirects followed: a refused one never
// commits, whoever started the navigation (a click, a script, a refresh, a server).
bool GtkShellWebView::decide_response(WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const bool main_frame =
      webkit_response_policy_decision_is_main_frame_main_resource(response_decision) != FALSE;
  const char* uri =
      webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
  // A held request's stand-in is never shown, in whichever frame it arrives; the web process
  // says which hold it was (on_user_message).
  if (uri && uri == held::kStandIn) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (!main_frame) return false;
  const NavigationRequest document{uri ? uri : "", NavigationRequest::Stage::MainFrameLoad, false};
  if (config_.on_navigation(*this, document)) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

gboolean GtkShellWebView::on_input(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  ++self->input_events_;
  if (event->type == GDK_BUTTON_PRESS) self->held_press_.reset(gdk_event_copy(event));
  return FALSE;
}

gboolean GtkShellWebView::on_button_release(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShellWebView*>(data)->held_press_.reset();
  return FALSE;
}

GtkWidget* GtkShellWebView::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // Every request takes the gesture it came with: one window per press or key, at most.
  const bool gesture = self->fresh_gesture(action);
  self->use_gesture();
  if (!self->config_.on_new_window) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto created =
      self->config_.on_new_window(*self, NewWindowRequest{uri ? uri : "", std::nullopt, gesture});
  auto view = std::dynamic_pointer_cast<GtkShellWebView>(created);
  if (!view) return nullptr;
  // The engine takes a reference of its own to the view it gets back.
  return GTK_WIDGET(g_object_ref(view->widget()));
}

// A window a page opened takes the position and size the page asked for, once it is known.
void GtkShellWebView::on_ready_to_show(WebKitWebView* view, gpointer) {
  auto* window = toplevel_window(GTK_WIDGET(view));
  if (!window) return;
  GdkRectangle asked{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
  if (asked.width > 0 && asked.height > 0) gtk_window_resize(window, asked.width, asked.height);
  if ((asked.x != 0 || asked.y != 0) && !wayland::display_is_wayland()) {
    gtk_window_move(window, asked.x, asked.y);
  }
}

// A main-frame document that never arrived (a server out of reach) is judged all the same, so
// a link to another site still reaches the browser when this machine cannot load it.
gboolean GtkShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // Not our own refusals (policy errors) nor a load given up for another (cancelled).
  const bool network_failure =
      error && error->domain != WEBKIT_POLICY_ERROR &&
      !(error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!network_failure || !uri || !self->config_.on_navigation) return FALSE;
  const NavigationRequest document{uri, NavigationRequest::Stage::MainFrameLoad, false};
  return self->config_.on_navigation(*self, document) ? FALSE : TRUE;
}

// window.close() from a page that a page opened closes its window, as the user would.
void GtkShellWebView::on_close(WebKitWebView* view, gpointer) {
  if (auto* window = toplevel_window(GTK_WIDGET(view))) gtk_window_close(window);
}

gboolean GtkShellWebView::on_permission_request(WebKitWebView* view,
                                                WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const auto decision =
      self->config_.on_permission
          ? self->config_.on_permission(*self,
                                        PermissionRequest{permission_kind(request), view_uri(view)})
          : PermissionDecision::Default;
  switch (decision) {
    case PermissionDecision::Allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionDecision::Deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionDecision::Default:
      break;
  }
  // The engine has no prompt of its own: ask with the application's words, or refuse.
  const auto prompt = self->context_.permission_prompt
                          ? self->context_.permission_prompt(
                                PermissionRequest{permission_kind(request), view_uri(view)})
                          : std::nullopt;
  if (!prompt) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  ask_user(GTK_WIDGET(view), request, *prompt);
  return TRUE;
}
void GtkShellWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  note_time("web view " + self->config_.label + ": load " + load_event_name(event) + " " +
            url_origin(webkit_web_view_get_uri(view)));
  self->first_load_started();
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->close_page_notifications();
    self->forget_held();
    self->page_committed(webkit_web_view_get_uri(view));
    if (self->config_.on_page_load_committed) {
      self->config_.on_page_load_committed(*self, view_uri(view));
    }
  }
  if (event == WEBKIT_LOAD_FINISHED && self->config_.on_page_load_finished) {
    self->config_.on_page_load_finished(*self, view_uri(view));
  }
}

ProcessEndReason GtkShellWebView::end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return ProcessEndReason::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return ProcessEndReason::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return ProcessEndReason::EndedByTheApp;
  }
  return ProcessEndReason::Unknown;
}

void GtkShellWebView::on_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // A process that dies must not hold back the views waiting for it.
  self->release_followers();
  if (!self->config_.on_process_ended) return;
  // Handled from the main loop, once the engine is done with the process: the handler may load
  // a page (a new process) or close the view's window.
  post_to_main([weak = self->weak_from_this(), ended = end_reason(reason)] {
    auto alive = weak.lock();
    if (alive && alive->config_.on_process_ended) alive->config_.on_process_ended(*alive, ended);
  });
}

// The holds of a page the main frame left can no longer be its main frame's: neither side keeps
// them for the next page.
void GtkShellWebView::forget_held() {
  held_.clear();
  webkit_web_view_send_message_to_page(view_.get(),
                                       webkit_user_message_new(held::kForgetMessage, nullptr),
                                       nullptr, nullptr, nullptr);
}

void GtkShellWebView::held_reported(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(held::kHeldFormat))) return;
  guint64 id = 0;
  g_variant_get(params, "(t)", &id);
  judge_held(id);
}

gboolean GtkShellWebView::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                          gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), held::kHeldMessage) == 0) {
    self->held_reported(message);
    return TRUE;
  }
  auto* router = self->context_.router();
  return router && router->handle(*self, message) ? TRUE : FALSE;
}

void GtkShellWebView::close_page_notifications() {
  for (const auto& held : std::exchange(page_notifications_, {})) {
    if (const auto notification = held.lock()) notification->close();
  }
}

gboolean GtkShellWebView::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                               gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (!self->notification_handler_) return FALSE;  // the engine shows it its own way
  auto handle = std::make_shared<EnginePageNotification>(notification);
  std::erase_if(self->page_notifications_, [](const auto& held) { return held.expired(); });
  self->page_notifications_.push_back(handle);
  self->notification_handler_(std::move(handle));
  return TRUE;
}

gboolean GtkShellWebView::on_enter_fullscreen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  for (auto& handler : self->fullscreen_handlers_) handler(true);
  return FALSE;
}

gboolean GtkShellWebView::on_leave_fullscreen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  for (auto& handler : self->fullscreen_handlers_) handler(false);
  return FALSE;
}

// A page's pushState reaches the history before the view's address follows it: once the address
// is the history's, the handlers hear of the change again, so they can read where it led.
void GtkShellWebView::on_back_forward_changed(WebKitBackForwardList* list,
                                              WebKitBackForwardListItem*, gpointer, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  auto* current = webkit_back_forward_list_get_current_item(list);
  const char* history_uri = current ? webkit_back_forward_list_item_get_uri(current) : nullptr;
  self->history_address_pending_ =
      history_uri && g_strcmp0(history_uri, webkit_web_view_get_uri(self->view_.get())) != 0;
  self->history_changed();
}

void GtkShellWebView::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (!self->history_address_pending_) return;
  auto* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  if (!current || g_strcmp0(webkit_back_forward_list_item_get_uri(current),
                            webkit_web_view_get_uri(view)) != 0) {
    return;
  }
  self->history_address_pending_ = false;
  self->history_changed();
}

void GtkShellWebView::history_changed() {
  for (auto& handler : history_handlers_) handler(*this);
}

Status GtkShellWebView::show() {
  return call_on_main([&]() -> Status {
    visible_ = true;
    attach();
    return {};
  });
}

Status GtkShellWebView::hide() {
  return call_on_main([&]() -> Status {
    visible_ = false;
    attach();
    return {};
  });
}

Status GtkShellWebView::set_focus() {
  return call_on_main([&]() -> Status {
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
    return {};
  });
}

Result<bool> GtkShellWebView::has_focus() {
  return call_on_main(
      [&]() -> Result<bool> { return view_ && gtk_widget_is_focus(GTK_WIDGET(view_.get())); });
}

Status GtkShellWebView::set_bounds(PhysicalRect bounds) {
  return call_on_main([&]() -> Status {
    // GTK places widgets in logical pixels of an integer scale: the window's.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(container_)));
    placement_ =
        GdkRectangle{bounds.x / scale, bounds.y / scale, static_cast<int>(bounds.width) / scale,
                     static_cast<int>(bounds.height) / scale};
    attach();
    return {};
  });
}

Status GtkShellWebView::navigate(const std::string& url) {
  return call_on_main([&]() -> Status {
    if (view_) {
      webkit_web_view_load_uri(view_.get(), url.c_str());
    } else {
      config_.url = url;  // loaded first once the engine view is made
    }
    return {};
  });
}

Status GtkShellWebView::reload() {
  return call_on_main([&]() -> Status {
    if (view_) webkit_web_view_reload(view_.get());
    return {};
  });
}

Status GtkShellWebView::evaluate_script(const std::string& script) {
  return call_on_main([&]() -> Status {
    if (!view_) return make_error("the web view has no page yet");
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

Result<std::string> GtkShellWebView::url() {
  return call_on_main([&]() -> Result<std::string> {
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    if (!uri) return make_error("the web view has no URL yet");
    return std::string(uri);
  });
}

Status GtkShellWebView::set_main_frame_scripts(std::vector<std::string> scripts) {
  return call_on_main([&]() -> Status {
    if (view_) {
      auto* manager = webkit_web_view_get_user_content_manager(view_.get());
      webkit_user_content_manager_remove_all_scripts(manager);
      add_scripts(manager, scripts);
    }
    config_.main_frame_scripts = std::move(scripts);  // for an engine view made later
    return {};
  });
}

Result<bool> GtkShellWebView::can_go_back() {
  return call_on_main(
      [&]() -> Result<bool> { return view_ && webkit_web_view_can_go_back(view_.get()) != 0; });
}

Result<bool> GtkShellWebView::can_go_forward() {
  return call_on_main(
      [&]() -> Result<bool> { return view_ && webkit_web_view_can_go_forward(view_.get()) != 0; });
}

Status GtkShellWebView::go_back() {
  return call_on_main([&]() -> Status {
    if (view_) webkit_web_view_go_back(view_.get());
    return {};
  });
}

Status GtkShellWebView::go_forward() {
  return call_on_main([&]() -> Status {
    if (view_) webkit_web_view_go_forward(view_.get());
    return {};
  });
}

// The settings outlive a view that is not made yet, so its user agent is kept for it.
Result<std::string> GtkShellWebView::user_agent() {
  return call_on_main([&]() -> Result<std::string> {
    const char* agent = webkit_settings_get_user_agent(settings_.get());
    if (!agent) return make_error("the engine reports no user agent");
    return std::string(agent);
  });
}

Status GtkShellWebView::set_user_agent(const std::string& user_agent) {
  return call_on_main([&]() -> Status {
    webkit_settings_set_user_agent(settings_.get(), user_agent.c_str());
    return {};
  });
}

Status GtkShellWebView::on_history_changed(std::function<void(WebView&)> handler) {
  return call_on_main([&]() -> Status {
    history_handlers_.push_back(std::move(handler));
    return {};
  });
}

Status GtkShellWebView::on_fullscreen_changed(std::function<void(bool)> handler) {
  return call_on_main([&]() -> Status {
    fullscreen_handlers_.push_back(std::move(handler));
    return {};
  });
}

Status GtkShellWebView::on_page_notification(
    std::function<void(std::shared_ptr<PageNotification>)> handler) {
  return call_on_main([&]() -> Status {
    notification_handler_ = std::move(handler);
    return {};
  });
}

}  // namespace shell::gtk
