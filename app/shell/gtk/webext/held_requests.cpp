// Runs inside the engine's web processes: stops the main frame's request for a document the
// application said the main frame may not show, before anything is sent, and puts the
// application's stand-in address in its place (see ../held_request.h).
#include "held_requests.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "../held_request.h"

namespace {

namespace held = shell::gtk::held;

struct Held {
  std::uint64_t id;
  std::string address;  // without its fragment
};
// One page's held addresses, oldest first.
using HeldList = std::deque<Held>;

constexpr const char* kHeldKey = "shell-held-documents";

HeldList& held_list(WebKitWebPage* page) {
  auto* list = static_cast<HeldList*>(g_object_get_data(G_OBJECT(page), kHeldKey));
  if (!list) {
    list = new HeldList();  // owned by the page, freed with it
    g_object_set_data_full(G_OBJECT(page), kHeldKey, list,
                           [](gpointer data) { delete static_cast<HeldList*>(data); });
  }
  return *list;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), held::kHoldMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(held::kHoldFormat))) return TRUE;
  guint64 id = 0;
  const char* address = nullptr;
  g_variant_get(params, "(t&s)", &id, &address);
  auto& list = held_list(page);
  list.push_back({id, std::string(held::without_fragment(address))});
  if (list.size() > held::kMaxHeld) list.pop_front();
  return TRUE;
}

std::optional<std::string_view> header(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// Each held address is used up by the next request for it, from whichever frame: the navigation
// it was held for sends just one, right after the application held it, so the newest hold of an
// address is that request's (an older one may be left from a navigation that sent nothing).
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  auto& list = held_list(page);
  const char* uri = webkit_uri_request_get_uri(request);
  if (list.empty() || !uri) return FALSE;
  const auto address = held::without_fragment(uri);
  const auto newest = std::ranges::find(list.rbegin(), list.rend(), address, &Held::address);
  if (newest == list.rend()) return FALSE;
  const auto id = newest->id;
  list.erase(std::next(newest).base());

  const char* page_uri = webkit_web_page_get_uri(page);
  const char* from =
      redirected_response ? webkit_uri_response_get_uri(redirected_response) : nullptr;
  const bool main_frame =
      held::is_main_frame_document(header(request, "Sec-Fetch-Dest"), uri, page_uri ? page_uri : "",
                                   from ? std::optional<std::string_view>(from) : std::nullopt);
  // Cancelling the request here would leave the main frame on an empty page; a stand-in that
  // the application refuses on arrival leaves the page as it was.
  if (main_frame) webkit_uri_request_set_uri(request, held::held_marker(id).c_str());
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
