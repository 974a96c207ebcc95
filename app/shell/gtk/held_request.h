// Main-frame documents the application will not show, stopped before their request leaves.
//
// The engine asks the application about a navigation before any request is sent, but does not
// say which frame it is for; only the web process sees, as each request is about to leave,
// whether it is the main frame's document. So the application tells the page's web process which
// addresses the main frame may not show (kHoldMessage) before it lets a navigation go on; the web
// process turns the main frame's request for such an address into an empty document of its own
// (held_marker), which never touches the network, and the application refuses that document when
// its response arrives and judges the address it stood for. Frames inside the page load the same
// address as usual. Shared by both sides; only the standard library here.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk::held {

// Application -> web process: (id, address) of a document the main frame may not show.
inline constexpr const char* kHoldMessage = "shell.hold-main-frame-document";
inline constexpr const char* kHoldFormat = "(ts)";

// How many addresses each side remembers. Each one is normally used up by its own request at
// once; the bound only matters for holds whose navigation never sent one.
inline constexpr std::size_t kMaxHeld = 64;

inline constexpr std::string_view kMarkerPrefix = "data:text/html;shell-held=";

// The address the main frame's held request is turned into.
inline std::string held_marker(std::uint64_t id) {
  return std::string(kMarkerPrefix) + std::to_string(id) + ",";
}

// The id a held marker carries, or none for any other address.
inline std::optional<std::uint64_t> held_marker_id(std::string_view uri) {
  if (!uri.starts_with(kMarkerPrefix) || !uri.ends_with(',')) return std::nullopt;
  const auto digits = uri.substr(kMarkerPrefix.size(), uri.size() - kMarkerPrefix.size() - 1);
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

// The navigation and its request name the same document, fragment or not.
inline std::string_view without_fragment(std::string_view uri) {
  return uri.substr(0, uri.find('#'));
}

// Whether a request about to leave a page's web process is its main frame's document.
// `fetch_dest`: the request's Sec-Fetch-Dest header, which the engine sets for navigations to
// secure and loopback addresses ("document" for the main frame, "iframe" for a frame inside the
// page) and leaves out for others. Without it, the page's address tells: while the main frame
// loads a document, the page's address is that document's, and on each redirect the address the
// request was redirected from. A frame inside the page asking for that very address counts as
// the main frame: at worst it is held too.
inline bool is_main_frame_document(std::optional<std::string_view> fetch_dest, std::string_view uri,
                                   std::string_view page_uri,
                                   std::optional<std::string_view> redirected_from) {
  if (fetch_dest) return *fetch_dest == "document";
  const auto page = without_fragment(page_uri);
  return without_fragment(uri) == page ||
         (redirected_from && without_fragment(*redirected_from) == page);
}

}  // namespace shell::gtk::held
