// When a web view's history handlers hear of a change. A page's pushState reaches the history
// before the view's address follows it: once the address is the history's, the handlers hear
// of the change again, so they can read where it led. Addresses are none when the engine has
// none yet.
#pragma once

#include <optional>
#include <string_view>

namespace shell {

class HistoryAddress {
 public:
  using Address = std::optional<std::string_view>;

  // The history changed (the handlers hear of it at once); `history` is its current entry's
  // address, `view` the address the view shows.
  void history_changed(Address history, Address view) { pending_ = history && history != view; }
  // The view's address changed: true when it now is the history's the handlers waited for.
  bool view_address_changed(Address history, Address view) {
    if (!pending_ || !history || history != view) return false;
    pending_ = false;
    return true;
  }

 private:
  bool pending_ = false;  // the history moved to an address the view does not show yet
};

}  // namespace shell
