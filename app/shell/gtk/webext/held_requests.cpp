// Runs inside the engine's web processes: stops the main frame's request for a document the
// application said the main frame may not show, before anything is sent, puts the stand-in
// address in its place and tells the application which hold it was (see ../held_request.h).
#include "held_requests.h"

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/held_request.h"

namespace {

namespace held = shell::gtk::held;

constexpr const char* kHeldKey = "shell-held-documents";

held::HeldAddresses& held_addresses(WebKitWebPage* page) {
  auto* holds = static_cast<held::HeldAddresses*>(g_object_get_data(G_OBJECT(page), kHeldKey));
  if (!holds) {
    holds = new held::HeldAddresses();  // owned by the page, freed with it
    g_object_set_data_full(G_OBJECT(page), kHeldKey, holds,
                           [](gpointer data) { delete static_cast<held::HeldAddresses*>(data); });
  }
  return *holds;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, held::kForgetMessage) == 0) {
    held_addresses(page).forget();
    return TRUE;
  }
  if (g_strcmp0(name, held::kHoldMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(held::kHoldFormat))) return TRUE;
  guint64 id = 0;
  const char* address = nullptr;
  g_variant_get(params, "(t&s)", &id, &address);
  held_addresses(page).hold(id, address);
  return TRUE;
}

std::optional<std::string_view> header(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  auto& holds = held_addresses(page);
  const char* uri = webkit_uri_request_get_uri(request);
  if (holds.empty() || !uri) return FALSE;
  const auto id = holds.take(uri);
  if (!id) return FALSE;

  const char* page_uri = webkit_web_page_get_uri(page);
  const char* from =
      redirected_response ? webkit_uri_response_get_uri(redirected_response) : nullptr;
  const bool main_frame =
      held::is_main_frame_document(header(request, "Sec-Fetch-Dest"), uri, page_uri ? page_uri : "",
                                   from ? std::optional<std::string_view>(from) : std::nullopt);
  if (!main_frame) return FALSE;
  // Cancelling the request here would leave the main frame on an empty page; a stand-in that
  // the application refuses on arrival leaves the page as it was. The application learns which
  // hold it was from here alone, never from the stand-in, whose address any page can load.
  webkit_uri_request_set_uri(request, std::string(held::kStandIn).c_str());
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(held::kHeldMessage, g_variant_new(held::kHeldFormat, *id)),
      nullptr, nullptr, nullptr);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

void hold_main_frame_documents(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
