// Main-frame documents the application will not show, stopped before their request leaves.
//
// The engine asks the application about a navigation before any request is sent, but does not
// say which frame it is for; only the web process sees, as each request is about to leave,
// whether it is the main frame's document. So the application tells the page's web process which
// addresses the main frame may not show (kHoldMessage) before it lets a navigation go on; the web
// process turns the main frame's request for such an address into an empty document (kStandIn),
// which never touches the network, and tells the application which hold it stopped
// (kHeldMessage). The application refuses the stand-in whenever it arrives and judges the
// address of the hold the web process named: a page can send itself to the stand-in's address,
// but only the web process names a hold. Frames inside the page load the same address as usual.
// When the main frame commits another page, both sides forget that page's holds
// (kForgetMessage). Shared by both sides; only the standard library here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk::held {

// Application -> web process: (id, address) of a document the main frame may not show.
inline constexpr const char* kHoldMessage = "shell.hold-main-frame-document";
inline constexpr const char* kHoldFormat = "(ts)";
// Web process -> application: (id) of the hold whose main-frame request was stopped.
inline constexpr const char* kHeldMessage = "shell.main-frame-document-held";
inline constexpr const char* kHeldFormat = "(t)";
// Application -> web process, no parameters: the main frame committed another page.
inline constexpr const char* kForgetMessage = "shell.forget-held-documents";

// How many addresses each side remembers. Each one is normally used up by its own request at
// once; the bound only matters for holds whose navigation never sent one.
inline constexpr std::size_t kMaxHeld = 64;

// The address the main frame's held request is turned into.
inline constexpr std::string_view kStandIn = "data:text/html;shell-held,";

// The navigation and its request name the same document, fragment or not.
inline std::string_view without_fragment(std::string_view uri) {
  return uri.substr(0, uri.find('#'));
}

// The web process's holds of one page, oldest first.
class HeldAddresses {
 public:
  void hold(std::uint64_t id, std::string_view address) {
    holds_.push_back({id, std::string(without_fragment(address))});
    if (holds_.size() > kMaxHeld) holds_.pop_front();
  }

  // Each hold is used up by the next request for its address, from whichever frame: the
  // navigation it was made for sends just one, right after the application held it, so the
  // newest hold of an address is that request's (an older one may be left from a navigation
  // that sent nothing).
  std::optional<std::uint64_t> take(std::string_view uri) {
    const auto address = without_fragment(uri);
    const auto newest = std::find_if(holds_.rbegin(), holds_.rend(),
                                     [&](const Hold& hold) { return hold.address == address; });
    if (newest == holds_.rend()) return std::nullopt;
    const auto id = newest->id;
    holds_.erase(std::next(newest).base());
    return id;
  }

  void forget() { holds_.clear(); }
  bool empty() const { return holds_.empty(); }

 private:
  struct Hold {
    std::uint64_t id;
    std::string address;  // without its fragment
  };
  std::deque<Hold> holds_;
};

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
