// The application's side of the documents a web view's main frame may not show: each one the
// engine is told to stop in the main frame is remembered here until the engine says it stopped
// it (then it is judged as the main frame's document) or the main frame shows another page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace shell {

struct HeldDocument {
  std::uint64_t id = 0;
  std::string url;
  std::uint64_t gesture_input = 0;  // the input that led to the navigation, 0 for none
};

class HeldDocuments {
 public:
  // At most `max_held` are kept, the oldest given up first: a hold whose navigation never sent a
  // request is never used up.
  explicit HeldDocuments(std::size_t max_held) : max_held_(max_held) {}

  // Remembers a hold and returns its id, never 0 and never one given before.
  std::uint64_t hold(std::string url, std::uint64_t gesture_input);
  // The hold with this id, which is then forgotten; none for an unknown or forgotten id.
  std::optional<HeldDocument> take(std::uint64_t id);
  // The main frame showed another page: its holds are no longer of the main frame.
  void clear() { held_.clear(); }

 private:
  std::size_t max_held_;
  std::deque<HeldDocument> held_;  // oldest first
  std::uint64_t last_id_ = 0;
};

}  // namespace shell
