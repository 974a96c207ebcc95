#include "command_router.h"

#include <gtk/gtk.h>

#include "gtk_webview.h"
#include "web_context.h"

namespace shell::gtk {
namespace {

constexpr const char* kInvokeMessage = "shell.invoke";
constexpr const char* kReplyMessage = "shell.reply";

GtkWindow* toplevel_of(GtkShellWebView& view) {
  auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view.widget()));
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// Lets the window manager move the window with the pointer, from where the pointer is now.
Result<nlohmann::json> start_dragging(GtkShellWebView& view) {
  auto* window = toplevel_of(view);
  if (!window) return make_error("the web view has no window");
  auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return make_error("no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> toggle_maximize(GtkShellWebView& view) {
  auto* window = toplevel_of(view);
  if (!window) return make_error("the web view has no window");
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return nlohmann::json(nullptr);
}

}  // namespace

CommandRouter::CommandRouter(App& app, std::vector<CommandGrant> grants, CommandHandler handler)
    : app_(app), grants_(std::move(grants)), handler_(std::move(handler)) {}

bool CommandRouter::handle(GtkShellWebView& view, WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return false;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sssb)"))) {
    reply(message, make_error("malformed command call"));
    return true;
  }
  const char *command = nullptr, *args = nullptr, *frame_url = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(params, "(&s&s&sb)", &command, &args, &frame_url, &main_frame);

  const CommandCaller caller{command, view.label(), view.window_label(), frame_url,
                             main_frame != FALSE};
  if (!command_allowed(grants_, caller, kAssetOrigin)) {
    reply(message, make_error(std::string("command ") + command + " not allowed"));
    return true;
  }
  auto parsed = nlohmann::json::parse(args, nullptr, false);
  if (parsed.is_discarded()) {
    reply(message, make_error("invalid arguments"));
    return true;
  }
  reply(message,
        dispatch(view, CommandCall{command, std::move(parsed), view.label(), view.window_label()}));
  return true;
}

Result<nlohmann::json> CommandRouter::dispatch(GtkShellWebView& view, const CommandCall& call) {
  if (call.command == kStartDraggingCommand) return start_dragging(view);
  if (call.command == kToggleMaximizeCommand) return toggle_maximize(view);
  if (!handler_) return make_error("command " + call.command + " not found");
  return handler_(app_, call);
}

void CommandRouter::reply(WebKitUserMessage* message, const Result<nlohmann::json>& result) {
  const bool ok = result.ok();
  // Invalid UTF-8 in a reply must not break the page's promise.
  const auto text =
      ok ? result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
         : result.error().message;
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kReplyMessage, g_variant_new("(bs)", ok, text.c_str())));
}

}  // namespace shell::gtk
