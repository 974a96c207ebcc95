// Runs inside the engine's web processes. Gives every document of every frame the command channel
// object `__SHELL_IPC__` with `invoke(command, args)`, and sends each call to the application
// together with the URL of the document that made it, as the engine knows it. The application
// decides from that URL, never from anything the page says about itself.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

#include "../channel_message.h"
#include "held_requests.h"

namespace {

namespace channel = shell::gtk::channel;

// Defines the channel object before the page's scripts run. Keeps its own references to the
// built-ins it uses so a page replacing them cannot break or intercept the channel. Replies and
// refusals come back as JSON text, so neither loses characters on the way.
constexpr const char* kChannelScript = R"JS((function (send) {
  'use strict';
  const P = Promise, stringify = JSON.stringify, parse = JSON.parse, E = Error, S = String;
  const invoke = function invoke(command, args) {
    return new P(function (resolve, reject) {
      let text;
      try { text = stringify(args === undefined ? {} : args); } catch (e) { reject(e); return; }
      send(S(command), text === undefined ? '{}' : text, function (ok, reply) {
        if (ok) resolve(parse(reply)); else reject(new E(parse(reply)));
      });
    });
  };
  Object.defineProperty(window, '__SHELL_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false,
  });
}))JS";

// What one document's channel function is bound to. The frame outlives the document (it shows
// the next one); the page may go before the document's scripts do (a closed pop-up whose
// function another window kept).
struct ChannelRef {
  WebKitWebPage* page;  // weak: null once the page is gone
  WebKitFrame* frame;   // a reference of our own
  WebKitScriptWorld* world;
  bool opaque_origin;  // a sandboxed document: it matches no grant, whatever its URL
};

void free_channel_ref(gpointer data) {
  std::unique_ptr<ChannelRef> ref(static_cast<ChannelRef*>(data));
  if (ref->page) g_object_remove_weak_pointer(G_OBJECT(ref->page), (gpointer*)&ref->page);
  g_object_unref(ref->frame);
}

std::string json_string(const char* text) {
  GString* out = g_string_new("\"");
  for (const char* c = text; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '"' || byte == '\\') {
      g_string_append_c(out, '\\');
      g_string_append_c(out, *c);
    } else if (byte < 0x20) {
      g_string_append_printf(out, "\\u%04x", byte);
    } else {
      g_string_append_c(out, *c);
    }
  }
  g_string_append_c(out, '"');
  std::string result(out->str, out->len);
  g_string_free(out, TRUE);
  return result;
}

void settle(JSCValue* done, bool ok, const std::string& json_text) {
  JSCValue* returned = jsc_value_function_call(done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING,
                                               json_text.c_str(), G_TYPE_NONE);
  if (returned) g_object_unref(returned);
}

struct PendingCall {
  JSCValue* done;  // the page-side continuation, kept alive until the reply arrives
};

void reply_arrived(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  gboolean ok = FALSE;
  std::string text = json_string("command channel closed");
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
      const char* body = nullptr;
      g_variant_get(params, "(b&s)", &ok, &body);
      text = body;
    }
    g_object_unref(reply);
  } else if (error) {
    text = json_string(error->message);
  }
  if (error) g_error_free(error);
  settle(call->done, ok, text);
  g_object_unref(call->done);
}

// The URL the application judges the call by: the frame's, while the frame still shows the
// document the function was made for; none (no grant matches) once that document is gone.
std::string calling_document_url(const ChannelRef& ref, JSCValue* done) {
  if (ref.opaque_origin) return {};
  JSCContext* current = webkit_frame_get_js_context_for_script_world(ref.frame, ref.world);
  const bool same_document = current && current == jsc_value_get_context(done);
  if (current) g_object_unref(current);
  const char* uri = webkit_frame_get_uri(ref.frame);
  return same_document && uri ? uri : "";
}

void send_call(JSCValue* command, const char* args, JSCValue* done, gpointer data) {
  auto* ref = static_cast<ChannelRef*>(data);
  if (!ref->page) {
    settle(done, false, json_string("command channel closed"));
    return;
  }
  GBytes* name_bytes = jsc_value_to_string_as_bytes(command);
  gsize size = 0;
  const auto* name = static_cast<const char*>(g_bytes_get_data(name_bytes, &size));
  const std::string command_name(name ? name : "", name ? size : 0);
  g_bytes_unref(name_bytes);

  GVariant* params =
      channel::make_invoke(command_name, args ? args : "{}", calling_document_url(*ref, done),
                           webkit_frame_is_main_frame(ref->frame));
  WebKitUserMessage* message = webkit_user_message_new(channel::kInvokeMessage, params);
  auto call = std::make_unique<PendingCall>(PendingCall{JSC_VALUE(g_object_ref(done))});
  webkit_web_page_send_message_to_view(ref->page, message, nullptr, reply_arrived, call.release());
}

// Read before any of the page's own scripts can run, so the page cannot answer for itself.
bool origin_is_opaque(JSCContext* context) {
  JSCValue* origin = jsc_context_evaluate(context, "self.origin", -1);
  char* text = origin && jsc_value_is_string(origin) ? jsc_value_to_string(origin) : nullptr;
  const bool opaque = !text || g_strcmp0(text, "null") == 0;
  g_free(text);
  if (origin) g_object_unref(origin);
  return opaque;
}

void install_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto ref = std::make_unique<ChannelRef>(
      ChannelRef{page, WEBKIT_FRAME(g_object_ref(frame)), world, origin_is_opaque(context)});
  g_object_add_weak_pointer(G_OBJECT(page), (gpointer*)&ref->page);
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(send_call), ref.release(),
                                          free_channel_ref, G_TYPE_NONE, 3, JSC_TYPE_VALUE,
                                          G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* installer = jsc_context_evaluate(context, kChannelScript, -1);
  JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, send, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(installer);
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(install_channel), nullptr);
  hold_main_frame_documents(extension);
}
