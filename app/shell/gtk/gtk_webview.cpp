/*
 * Wraps a WebKitGTK view placed in a GtkLayout. create builds the settings first and then makes
 * the engine view, either at once or when the view it should start after releases its followers.
 * Until then, bounds, visibility, URL, scripts and user agent are kept in members, and
 * make_engine_view applies them. The public methods do their work through call_on_main, while
 * engine signals come back to static handlers that get the object as a raw pointer, so the
 * destructor disconnects them. Load events drive the release of followers, the closing of page
 * notifications and the application's page callbacks.
 */
#include "gtk_webview.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "engine_page_notification.h"
#include "shell/api/log.h"
#include "shell/core/held_request.h"
#include "shell/core/timeline.h"
#include "shell/linux/main_thread.h"
#include "web_context.h"

namespace shell::gtk {
namespace {

// "scheme://host[:port]" of a URL, or its scheme alone: enough to follow a load without logging
// which page of a site it was.
std::string url_origin(const char* uri) {
  // A null or unparsable address gives an empty string, so the log line just ends without an
  // origin.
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

GdkRGBA to_rgba(Color color) {
  // GDK wants each channel from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
  return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// Turns off an engine feature flag by its identifier, when this engine version has it.
void disable_feature(WebKitSettings* settings, const char* identifier) {
  // The list is ours to release, and the features taken from it are borrowed, so it has to live
  // until the loop is done.
  auto features = std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)>(
      webkit_settings_get_all_features(), &webkit_feature_list_unref);
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    auto* feature = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The engine reports null before a first load, and a std::string can't be built from null.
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
  // Reached only for a value outside the cases above. With no default label, the compiler can
  // still warn about an enumerator that is not handled.
  return "changed";
}

}  // namespace

// Read in two places, because autoplay takes both a setting (apply_browser_args) and a website
// policy (make_website_policies).
constexpr std::string_view kAutoplayWithoutGesture = "--autoplay-policy=no-user-gesture-required";

// Splits the arguments at white space and compares whole words, so a switch counts only when
// spelled exactly as here. Settings without a matching switch keep the value they had.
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
  // Without the switch the view gets the engine's default policies, never null, so
  // make_engine_view can pass the result on unchecked.
  return adopt(webkit_website_policies_new());
}

// Makes no engine view; create does that. navigation_ is built from the member config_, as the
// parameter of that content has been moved from, so config_ must be declared ahead of it in the
// class.
GtkShellWebView::GtkShellWebView(Passkey, WebViewConfig config, std::string window_label,
                                 WebContext& context, GtkLayout* container)
    : config_(std::move(config)),
      window_label_(std::move(window_label)),
      context_(context),
      container_(container),
      navigation_(config_, held::kMaxHeld) {}

GtkShellWebView::~GtkShellWebView() {
  // The window belongs to others and can outlive this view, so a later visibility event would
  // reach a dead object if its handler stayed connected.
  if (covered_window_) g_signal_handlers_disconnect_by_data(covered_window_, this);
  if (!view_) return;
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  // The back-forward list is an object of its own, and disconnecting from the view does not cover
  // the handler connected to it.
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
  // Lets a page's script open a window without a user gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), config.developer_tools);
  // Two steps of caution: any mode but Accelerated begins without hardware acceleration, and
  // Processor also gives up WebGL. Accelerated leaves the engine's own policy in place.
  if (config.painting != WebViewConfig::Painting::Accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (config.painting == WebViewConfig::Painting::Processor) {
    webkit_settings_set_enable_webgl(settings.get(), FALSE);
  }
  return settings;
}

// The scripts run in the top frame only, in the order given, before the page's own scripts. The
// two null lists mean no address is singled out or excluded. The manager takes its own reference,
// so each script can be released here.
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
  // Taking the leader out of the configuration keeps this view from owning it for as long as it
  // lives. With no leader, or one of another class, the cast gives null and the view is made at
  // once.
  auto leader = std::dynamic_pointer_cast<GtkShellWebView>(std::exchange(config.start_after, {}));
  auto self = std::make_shared<GtkShellWebView>(Passkey{}, std::move(config),
                                                std::move(window_label), context, container);
  self->settings_ = make_settings(self->config_, context);
  // The leader keeps this callback, so it holds the view weakly: a view closed while waiting is
  // simply skipped. By then create has returned, which leaves the log as the only place for an
  // error.
  const auto start = [weak = self->weak_from_this()] {
    auto waiting = weak.lock();
    if (!waiting) return;
    if (auto made = waiting->make_engine_view(); !made) {
      log(LogLevel::Error, "shell",
          "web view " + waiting->config_.label + " not made: " + made.error().message);
    }
  };
  // When wait returns false the callback was not taken, and the view is made right below, where a
  // failure still reaches the caller.
  if (leader && leader->followers_.wait(start)) {
    // The leader's load may already be under way, so the limit is tried here as well as on its
    // load events.
    leader->arm_start_limit();
    return self;
  }
  if (auto made = self->make_engine_view(); !made) return made.error();
  return self;
}

// Making the engine's view starts its engine process (or, related to another view, joins that
// one's), so a view that waits for another holds back its process as well as its load.
Status GtkShellWebView::make_engine_view() {
  // The script manager and the policies can be given to the engine only while its view is
  // constructed, so both are prepared first.
  auto scripts = adopt(webkit_user_content_manager_new());
  add_scripts(scripts.get(), config_.main_frame_scripts);
  GtkWidget* widget = nullptr;
  const auto policies = make_website_policies(config_.browser_args);
  auto related = std::dynamic_pointer_cast<GtkShellWebView>(config_.related_to);
  if (related) {
    // A related view takes its web context from the other view, which is why none is passed here.
    widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->widget(),
                                     "settings", settings_.get(), "user-content-manager",
                                     scripts.get(), "website-policies", policies.get(), nullptr));
  } else {
    widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                     "settings", settings_.get(), "user-content-manager",
                                     scripts.get(), "website-policies", policies.get(), nullptr));
  }
  if (!widget) return make_error("the web view could not be created");
  // A new widget's reference is floating. Sinking it gives this object a reference of its own,
  // separate from the one the container takes in attach.
  view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
  const auto background = to_rgba(config_.background);
  webkit_web_view_set_background_color(view_.get(), &background);
  // Connected before the load below, so that its first events are not missed.
  connect_signals();
  attach();
  if (config_.hidden_while_covered) follow_covering();
  // The URL is the configured one, or the last one given to navigate while the view was waiting.
  // An empty one loads nothing.
  if (!config_.url.empty()) webkit_web_view_load_uri(view_.get(), config_.url.c_str());
  note_time("web view " + config_.label + " created");
  return {};
}

// Takes logical pixels, unlike set_bounds. Each value is rounded to the nearest whole pixel on its
// own, halves away from zero: x 10.4 becomes 10 and width 100.5 becomes 101.
void GtkShellWebView::place(LogicalRect bounds) {
  placement_ = GdkRectangle{
      static_cast<int>(std::lround(bounds.x)), static_cast<int>(std::lround(bounds.y)),
      static_cast<int>(std::lround(bounds.width)), static_cast<int>(std::lround(bounds.height))};
  attach();
}

// Puts the engine view where, and as, the application last asked, once both are known.
void GtkShellWebView::attach() {
  // Callers record the new state first and then call this, so leaving early loses nothing:
  // make_engine_view calls it again once there is a view, and place or set_bounds once there are
  // bounds.
  if (!view_ || !placement_) return;
  auto* widget = GTK_WIDGET(view_.get());
  // gtk_layout_put accepts only a widget without a parent, so it serves the first placement and
  // gtk_layout_move the later ones.
  if (gtk_widget_get_parent(widget)) {
    gtk_layout_move(container_, widget, placement_->x, placement_->y);
  } else {
    gtk_layout_put(container_, widget, placement_->x, placement_->y);
  }
  // A GtkLayout gives a child the size it requests, so this is what sets the view's size.
  gtk_widget_set_size_request(widget, placement_->width, placement_->height);
  gtk_widget_set_visible(widget, visible_);
}

// A view that stays on the application's own pages (a start page waiting for the network)
// holds its followers back only so long after its first load started.
void GtkShellWebView::arm_start_limit() {
  // Called on each load event and whenever a follower is added; limit_due decides whether a timer
  // is to be started now.
  if (!followers_.limit_due()) return;
  followers_limit_.reset(
      g_timeout_source_new(static_cast<guint>(WebViewConfig::kStartAfterLimit.count())));
  g_source_set_callback(
      followers_limit_.get(),
      +[](gpointer data) {
        // Runs once, on the main loop. The data is a raw pointer to this view, so the timer must
        // not outlast it.
        auto* self = static_cast<GtkShellWebView*>(data);
        self->followers_.open();
        self->followers_limit_.reset();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // A null context means the default main loop's.
  g_source_attach(followers_limit_.get(), nullptr);
}

// Changes the settings object the view already uses, so the view need not be made again. config_
// is updated with it to keep the recorded mode in step.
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
  // While the container is not inside a window, its topmost ancestor is some other widget.
  // Covering is then not followed at all.
  if (!GTK_IS_WINDOW(window)) return;
  covered_window_ = window;
  // GDK delivers visibility events only to windows that ask for them.
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_window_visibility), this);
}

gboolean GtkShellWebView::on_window_visibility(GtkWidget*, GdkEventVisibility* event,
                                               gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // A partly covered window still counts as shown.
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  // Moving between uncovered and partly covered ends here, so the view is mapped or unmapped only
  // on a real change.
  if (covered == self->covered_ || !self->view_) return FALSE;
  self->covered_ = covered;
  // The child-visible flag is separate from the visible flag that attach sets, so uncovering the
  // window does not bring back a view the application has hidden.
  gtk_widget_set_child_visible(GTK_WIDGET(self->view_.get()), !covered);
  log(LogLevel::Debug, "shell",
      "web view " + self->config_.label +
          (covered ? ": hidden while its window is covered" : ": shown with its window"));
  // FALSE lets other handlers of the same window see the event too.
  return FALSE;
}

void GtkShellWebView::connect_signals() {
  auto* view = view_.get();
  // Mapping a window raises it; the overlays painted over a view stay above it.
  g_signal_connect_after(view, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                           // A widget without a window of its own returns its parent's, and
                           // lowering that would move more than this view.
                           if (!gtk_widget_get_has_window(widget)) return;
                           if (auto* window = gtk_widget_get_window(widget)) {
                             gdk_window_lower(window);
                           }
                         }),
                         nullptr);
  connect_policy_signals();
  connect_input_signals();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
  g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed",
                   G_CALLBACK(on_back_forward_changed), this);
  // Watched besides the list, because the view's address and the list's current entry need not
  // change at the same moment; on_uri_changed compares the two.
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
}

// Runs for every stage of a load. Commit is the point where the new document replaces the old one,
// so what belonged to the old page is dropped there and not at the start, when the load may still
// fail.
void GtkShellWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  note_time("web view " + self->config_.label + ": load " + load_event_name(event) + " " +
            url_origin(webkit_web_view_get_uri(view)));
  // Must come before arm_start_limit, which asks followers_ whether the limit is due.
  self->followers_.load_started();
  self->arm_start_limit();
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->close_page_notifications();
    self->forget_held();
    // The first page from elsewhere starts the views waiting for it.
    if (const char* uri = webkit_web_view_get_uri(view)) self->followers_.page_committed(uri);
    // With the followers released the time limit has no more work to do.
    if (self->followers_.is_open()) self->followers_limit_.reset();
    if (self->config_.on_page_load_committed) {
      self->config_.on_page_load_committed(*self, view_uri(view));
    }
  }
  // The engine also reports "finished" after a failed load, so this callback does not prove that
  // the page arrived.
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
  // Covers a reason the engine may add later, which the cases above would not match.
  return ProcessEndReason::Unknown;
}

void GtkShellWebView::on_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // A process that dies must not hold back the views waiting for it.
  self->followers_.open();
  self->followers_limit_.reset();
  // Checked only after the followers are released, so they start even when the application does
  // not listen for ended processes.
  if (!self->config_.on_process_ended) return;
  // Handled from the main loop, once the engine is done with the process: the handler may load
  // a page (a new process) or close the view's window.
  post_to_main([weak = self->weak_from_this(), ended = end_reason(reason)] {
    // The view may be gone by the time the main loop gets here; the reason was copied, so nothing
    // of the signal is needed any more.
    auto alive = weak.lock();
    if (alive && alive->config_.on_process_ended) alive->config_.on_process_ended(*alive, ended);
  });
}

void GtkShellWebView::close_page_notifications() {
  // The list is swapped for an empty one first, so a change to page_notifications_ during a close
  // can't disturb this loop.
  for (const auto& held : std::exchange(page_notifications_, {})) {
    // The references are weak: a notification its receiver has already let go of is passed over.
    if (const auto notification = held.lock()) notification->close();
  }
}

gboolean GtkShellWebView::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                               gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (!self->notification_handler_) return FALSE;  // the engine shows it its own way
  auto handle = std::make_shared<EnginePageNotification>(notification);
  // Entries whose notification is gone are cleared on each new one, so the list does not grow for
  // as long as a page stays open.
  std::erase_if(self->page_notifications_, [](const auto& held) { return held.expired(); });
  self->page_notifications_.push_back(handle);
  // The handler becomes the owner. Only a weak reference stays here, enough to close the
  // notification when the page is replaced.
  self->notification_handler_(std::move(handle));
  // TRUE tells the engine that the notification is dealt with, so it shows none itself.
  return TRUE;
}

gboolean GtkShellWebView::on_enter_fullscreen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  for (auto& handler : self->fullscreen_handlers_) handler(true);
  // FALSE lets the engine go on and enter fullscreen; TRUE would stop it. The handlers have run
  // before that happens.
  return FALSE;
}

gboolean GtkShellWebView::on_leave_fullscreen(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  for (auto& handler : self->fullscreen_handlers_) handler(false);
  return FALSE;
}

namespace {

// Keeps "no address" (null) apart from an empty one. The view borrows the engine's string, so it
// must be used at once and not stored.
std::optional<std::string_view> address(const char* uri) {
  return uri ? std::optional<std::string_view>(uri) : std::nullopt;
}

std::optional<std::string_view> history_address(WebKitBackForwardList* list) {
  auto* current = webkit_back_forward_list_get_current_item(list);
  // An empty history has no current item, which gives no address.
  return address(current ? webkit_back_forward_list_item_get_uri(current) : nullptr);
}

}  // namespace

void GtkShellWebView::on_back_forward_changed(WebKitBackForwardList* list,
                                              WebKitBackForwardListItem*, gpointer, gpointer data) {
  // A change of the list is always passed on to the handlers. history_address_ is told first, so
  // that on_uri_changed can judge the address change that goes with it.
  auto* self = static_cast<GtkShellWebView*>(data);
  self->history_address_.history_changed(history_address(list),
                                         address(webkit_web_view_get_uri(self->view_.get())));
  self->history_changed();
}

void GtkShellWebView::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // Called for every address change, but the handlers hear of it only when history_address_ says
  // so.
  if (self->history_address_.view_address_changed(
          history_address(webkit_web_view_get_back_forward_list(view)),
          address(webkit_web_view_get_uri(view)))) {
    self->history_changed();
  }
}

void GtkShellWebView::history_changed() {
  // Handlers run in the order they were added, within the engine's signal.
  for (auto& handler : history_handlers_) handler(*this);
}

Status GtkShellWebView::show() {
  // The lambda's result is returned from here, so it has run by then and may capture by reference.
  // The same holds for the methods below.
  return call_on_main([&]() -> Status {
    // Kept even when there is no engine view yet, and applied when it is made.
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
    // Without an engine view this succeeds and does nothing; the wish for focus is not remembered.
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
    return {};
  });
}

Result<bool> GtkShellWebView::has_focus() {
  // Asks whether the view is the focus widget within its own window, which can be true while
  // another window is the active one.
  return call_on_main(
      [&]() -> Result<bool> { return view_ && gtk_widget_is_focus(GTK_WIDGET(view_.get())); });
}

Status GtkShellWebView::set_bounds(PhysicalRect bounds) {
  return call_on_main([&]() -> Status {
    // GTK places widgets in logical pixels of an integer scale: the window's.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(container_)));
    // Whole-number division drops the remainder: at scale 2, x 301 becomes 150 and a width of 801
    // becomes 400.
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
      // Only starts the load. Success here says nothing about whether the page can be reached.
      webkit_web_view_load_uri(view_.get(), url.c_str());
    } else {
      // Each call replaces the last, so only the latest URL is loaded.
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
    // Unlike navigate, a script is not kept for later, so the caller is told that it did not run.
    if (!view_) return make_error("the web view has no page yet");
    // No callback is given, so the script's value and any error it throws are not reported. The
    // length is passed, so the text need not end at a null byte.
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

Result<std::string> GtkShellWebView::url() {
  return call_on_main([&]() -> Result<std::string> {
    // Null both before the engine view exists and before its first load; either way the caller
    // gets an error and not an empty string.
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    if (!uri) return make_error("the web view has no URL yet");
    return std::string(uri);
  });
}

Status GtkShellWebView::set_main_frame_scripts(std::vector<std::string> scripts) {
  return call_on_main([&]() -> Status {
    if (view_) {
      auto* manager = webkit_web_view_get_user_content_manager(view_.get());
      // Scripts can't be exchanged one by one here, so all are removed and the new set added. A
      // page already loaded keeps what it ran; the new set applies from the next document on.
      webkit_user_content_manager_remove_all_scripts(manager);
      add_scripts(manager, scripts);
    }
    // Moved last, since add_scripts above still reads the list.
    config_.main_frame_scripts = std::move(scripts);  // for an engine view made later
    return {};
  });
}

Result<bool> GtkShellWebView::can_go_back() {
  // Without an engine view there is no history, so the answer is false and not an error.
  return call_on_main(
      [&]() -> Result<bool> { return view_ && webkit_web_view_can_go_back(view_.get()) != 0; });
}

Result<bool> GtkShellWebView::can_go_forward() {
  return call_on_main(
      [&]() -> Result<bool> { return view_ && webkit_web_view_can_go_forward(view_.get()) != 0; });
}

Status GtkShellWebView::go_back() {
  return call_on_main([&]() -> Status {
    // With nothing to go back to, or no engine view, the call does nothing and still succeeds.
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
    // Works before the engine view is made, which is then built with these settings. An empty
    // string brings back the engine's default.
    webkit_settings_set_user_agent(settings_.get(), user_agent.c_str());
    return {};
  });
}

Status GtkShellWebView::on_history_changed(std::function<void(WebView&)> handler) {
  return call_on_main([&]() -> Status {
    // Handlers add up and can't be removed, so whatever one captures must stay valid for as long
    // as this view lives.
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
    // Holds a single handler, and a new one replaces it. An empty one hands notifications back to
    // the engine, as on_show_notification then returns FALSE.
    notification_handler_ = std::move(handler);
    return {};
  });
}

}  // namespace shell::gtk
