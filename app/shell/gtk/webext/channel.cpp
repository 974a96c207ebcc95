// Runs inside the engine's web processes. Gives every frame of every page the command channel
// object `__SHELL_IPC__` with `invoke(command, args)`, and sends each call to the application
// together with the URL of the frame that made it, as the engine knows it. The application
// decides from that URL, never from anything the page says about itself.
#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <string>

namespace {

constexpr const char* kInvokeMessage = "shell.invoke";

// Defines the channel object before the page's scripts run. Keeps its own references to the
// built-ins it uses so a page replacing them cannot break or intercept the channel.
constexpr const char* kChannelScript = R"JS((function (send) {
  'use strict';
  const P = Promise, stringify = JSON.stringify, parse = JSON.parse, E = Error;
  const invoke = function invoke(command, args) {
    return new P(function (resolve, reject) {
      let text;
      try { text = stringify(args === undefined ? {} : args); } catch (e) { reject(e); return; }
      send(String(command), text === undefined ? '{}' : text, function (ok, reply) {
        if (ok) resolve(parse(reply)); else reject(new E(reply));
      });
    });
  };
  Object.defineProperty(window, '__SHELL_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false,
  });
}))JS";

struct FrameRef {
  WebKitWebPage* page;  // outlives its frames' contexts
  WebKitFrame* frame;   // a reference of our own
};

void free_frame_ref(gpointer data) {
  std::unique_ptr<FrameRef> ref(static_cast<FrameRef*>(data));
  g_object_unref(ref->frame);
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
  std::string text = "command channel closed";
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bs)"))) {
      const char* body = nullptr;
      g_variant_get(params, "(b&s)", &ok, &body);
      text = body;
    }
    g_object_unref(reply);
  } else if (error) {
    text = error->message;
  }
  if (error) g_error_free(error);
  JSCValue* returned = jsc_value_function_call(call->done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING,
                                               text.c_str(), G_TYPE_NONE);
  if (returned) g_object_unref(returned);
  g_object_unref(call->done);
}

void send_call(const char* command, const char* args, JSCValue* done, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  const char* uri = webkit_frame_get_uri(ref->frame);
  GVariant* params = g_variant_new("(sssb)", command ? command : "", args ? args : "{}",
                                   uri ? uri : "", webkit_frame_is_main_frame(ref->frame));
  WebKitUserMessage* message = webkit_user_message_new(kInvokeMessage, params);
  auto call = std::make_unique<PendingCall>(PendingCall{JSC_VALUE(g_object_ref(done))});
  webkit_web_page_send_message_to_view(ref->page, message, nullptr, reply_arrived, call.release());
}

void install_channel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto ref = std::make_unique<FrameRef>(FrameRef{page, WEBKIT_FRAME(g_object_ref(frame))});
  JSCValue* send =
      jsc_value_new_function(context, nullptr, G_CALLBACK(send_call), ref.release(), free_frame_ref,
                             G_TYPE_NONE, 3, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* installer = jsc_context_evaluate(context, kChannelScript, -1);
  JSCValue* result = jsc_value_function_call(installer, JSC_TYPE_VALUE, send, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(installer);
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(install_channel), nullptr);
}
