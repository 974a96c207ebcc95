// A web view's navigation and policy signals: the engine's questions about navigations,
// responses, windows and permissions, answered by the shell's navigation policy.
#include "gtk_webview.h"

#include <string>
#include <string_view>
#include <variant>

#include "command_router.h"
#include "shell/core/held_request.h"
#include "shell/core/painting.h"
#include "shell/core/permission_answer.h"
#include "wayland_desktop.h"
#include "web_context.h"

namespace shell::gtk {
namespace {

GtkWindow* toplevel_window(GtkWidget* widget) {
  auto* toplevel = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

std::string_view text(const char* value) {
  return value ? value : "";
}

const char* action_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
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
  auto* dialog =
      gtk_message_dialog_new(toplevel_window(view), GTK_DIALOG_DESTROY_WITH_PARENT,
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", prompt.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), prompt.deny_label.c_str(), GTK_RESPONSE_REJECT,
                         prompt.allow_label.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_answered), g_object_ref(request));
  gtk_widget_show(dialog);
}

}  // namespace

void GtkShellWebView::connect_policy_signals() {
  auto* view = view_.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  if (config_.related_to) {  // opened by a page
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
    g_signal_connect(view, "close", G_CALLBACK(on_close), this);
  }
}

gboolean GtkShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (self->decide_navigation(decision)) return TRUE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = action_uri(action);
    if (!uri || !painting_moves_for(self->config_.painting, uri)) return FALSE;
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

// Any frame's navigation, before it starts; true when it was refused.
bool GtkShellWebView::decide_navigation(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const auto decided = navigation_.before_navigation(
      *this, text(action_uri(action)), webkit_navigation_action_is_user_gesture(action) != FALSE);
  if (!decided.go_on) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (decided.hold) send_hold(*decided.hold);
  return false;
}

// A document the main frame may not show, from a navigation of any frame: its web process learns
// the address before the navigation goes on, so the main frame's request for it, should this be
// the main frame's navigation, never leaves (held_request.h); frames inside the page load it.
void GtkShellWebView::send_hold(const NavigationPolicy::Hold& hold) {
  const std::string address(held::without_fragment(hold.url));
  webkit_web_view_send_message_to_page(
      view_.get(),
      webkit_user_message_new(held::kHoldMessage,
                              g_variant_new(held::kHoldFormat, guint64{hold.id}, address.c_str())),
      nullptr, nullptr, nullptr);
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
  if (navigation_.main_frame_may_show(*this, text(uri))) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

// The holds of a page the main frame left can no longer be its main frame's: neither side keeps
// them for the next page.
void GtkShellWebView::forget_held() {
  navigation_.page_committed();
  webkit_web_view_send_message_to_page(view_.get(),
                                       webkit_user_message_new(held::kForgetMessage, nullptr),
                                       nullptr, nullptr, nullptr);
}

void GtkShellWebView::held_reported(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(held::kHeldFormat))) return;
  guint64 id = 0;
  g_variant_get(params, "(t)", &id);
  navigation_.held_stopped(*this, id);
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

GtkWidget* GtkShellWebView::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  auto view = std::dynamic_pointer_cast<GtkShellWebView>(self->navigation_.new_window(
      *self, text(action_uri(action)), webkit_navigation_action_is_user_gesture(action) != FALSE));
  if (!view) return nullptr;
  // The engine takes a reference of its own to the view it gets back.
  return GTK_WIDGET(g_object_ref(view->widget()));
}

// A main-frame document that never arrived (a server out of reach) is judged all the same.
gboolean GtkShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // Not our own refusals (policy errors) nor a load given up for another (cancelled).
  const bool network_failure =
      error && error->domain != WEBKIT_POLICY_ERROR &&
      !(error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED);
  if (!network_failure || !uri) return FALSE;
  return self->navigation_.main_frame_may_show(*self, uri) ? FALSE : TRUE;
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

// window.close() from a page that a page opened closes its window, as the user would.
void GtkShellWebView::on_close(WebKitWebView* view, gpointer) {
  if (auto* window = toplevel_window(GTK_WIDGET(view))) gtk_window_close(window);
}

gboolean GtkShellWebView::on_permission_request(WebKitWebView* view,
                                                WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  const auto outcome =
      answer_permission(*self, self->config_, self->context_.permission_prompt,
                        PermissionRequest{permission_kind(request), view_uri(view)});
  if (const auto* prompt = std::get_if<PermissionPrompt>(&outcome)) {
    ask_user(GTK_WIDGET(view), request, *prompt);
  } else if (std::get<PermissionAnswer>(outcome) == PermissionAnswer::Allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace shell::gtk
