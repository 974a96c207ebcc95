/*
 * Answers the pages' command calls in the application's process. A message goes through handle in
 * a fixed order: its name, the shape of its parameters, the grants, then the decoding of its
 * arguments and the dispatch. The two window commands are carried out here on the view's own
 * window, and other commands go to the application's handler. Each path that claims a message ends
 * in one call of reply, so the page's promise is settled with a value or an error text.
 */
#include "command_router.h"

#include <gtk/gtk.h>

#include "channel_message.h"
#include "gtk_webview.h"
#include "shell/core/command_call.h"
#include "shell/core/permissions.h"
#include "web_context.h"

namespace shell::gtk {
namespace {

// GTK gives back the topmost ancestor, which is the view itself while it sits in no window, hence
// the type check before the cast.
GtkWindow* toplevel_of(GtkShellWebView& view) {
  auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view.widget()));
  return GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// Lets the window manager move the window with the pointer, for the button press the user still
// holds in the view. Wayland compositors refuse a move that does not carry that press's serial,
// which GDK finds through the press's device; X11 window managers take its button and time.
Result<nlohmann::ordered_json> start_dragging(GtkShellWebView& view) {
  auto* window = toplevel_of(view);
  if (!window) return make_error("the web view has no window");
  const auto press = view.take_held_button_press();
  if (!press) return make_error("no mouse button is held in the view");
  guint button = 0;
  gdouble root_x = 0, root_y = 0;
  gdk_event_get_button(press.get(), &button);
  gdk_event_get_root_coords(press.get(), &root_x, &root_y);
  GdkDevice* device = gdk_event_get_device(press.get());
  if (!device) return make_error("the press came from no device");
  // The move is asked of the toplevel's GDK window, not the view's. The fractional root
  // coordinates are cut to whole pixels: 812.6 becomes 812.
  gdk_window_begin_move_drag_for_device(gtk_widget_get_window(GTK_WIDGET(window)), device,
                                        static_cast<gint>(button), static_cast<gint>(root_x),
                                        static_cast<gint>(root_y), gdk_event_get_time(press.get()));
  // JSON null is the answer of a command that succeeds with nothing to say.
  return nlohmann::ordered_json(nullptr);
}

// The state read is the one GTK last heard from the window manager, which carries out the request
// later.
Result<nlohmann::ordered_json> toggle_maximize(GtkShellWebView& view) {
  auto* window = toplevel_of(view);
  if (!window) return make_error("the web view has no window");
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

CommandRouter::CommandRouter(App& app, std::vector<CommandGrant> grants, CommandHandler handler)
    : app_(app), grants_(std::move(grants)), handler_(std::move(handler)) {}

bool CommandRouter::handle(GtkShellWebView& view, WebKitUserMessage* message) {
  // Returning here, before any reply, leaves the message to the caller.
  if (g_strcmp0(webkit_user_message_get_name(message), channel::kInvokeMessage) != 0) return false;
  const auto invoke = channel::read_invoke(webkit_user_message_get_parameters(message));
  if (!invoke) {
    reply(message, make_error("malformed command call"));
    return true;
  }
  // The labels come from the view that received the message; the message itself supplies just the
  // command, URL and frame flag.
  const CommandCaller caller{invoke->command, view.label(), view.window_label(), invoke->page_url,
                             invoke->main_frame};
  // Refused calls stop here, before their arguments are parsed.
  if (!command_allowed(grants_, caller, kAssetOrigin)) {
    reply(message, make_error("command " + printable_command(invoke->command) + " not allowed"));
    return true;
  }
  auto args = decode_command_args(invoke->args);
  if (!args) {
    reply(message, args.error());
    return true;
  }
  reply(message, dispatch(view, CommandCall{invoke->command, std::move(*args), view.label(),
                                            view.window_label()}));
  return true;
}

Result<nlohmann::ordered_json> CommandRouter::dispatch(GtkShellWebView& view,
                                                       const CommandCall& call) {
  // Matched before the handler, so the application cannot replace these two, and they work without
  // a handler. They have passed the grants like any other command.
  if (call.command == kStartDraggingCommand) return start_dragging(view);
  if (call.command == kToggleMaximizeCommand) return toggle_maximize(view);
  if (!handler_) return make_error("command " + call.command + " not found");
  return handler_(app_, call);
}

void CommandRouter::reply(WebKitUserMessage* message,
                          const Result<nlohmann::ordered_json>& result) {
  const bool ok = result.ok();
  // Both are JSON text; invalid UTF-8 in a reply must not break the page's promise.
  const auto value = ok ? result.value() : nlohmann::ordered_json(result.error().message);
  // The default error handler would throw on invalid UTF-8. A NUL inside a string is written as an
  // escape, so c_str() cuts nothing off.
  const auto text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new(channel::kReplyMessage, g_variant_new("(bs)", ok, text.c_str())));
}

}  // namespace shell::gtk
