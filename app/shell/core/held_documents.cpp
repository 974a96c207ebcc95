/*
 * Keeps held documents in a queue by age, under rising ids that each find their hold once at most.
 */
#include "shell/core/held_documents.h"

#include <algorithm>
#include <utility>

namespace shell {

std::uint64_t HeldDocuments::hold(std::string url, std::uint64_t gesture_input) {
  const auto id = ++last_id_;
  held_.push_back({id, std::move(url), gesture_input});
  // Trimmed after the push: a limit of 0 drops the new hold itself.
  if (held_.size() > max_held_) held_.pop_front();
  return id;
}

std::optional<HeldDocument> HeldDocuments::take(std::uint64_t id) {
  const auto found = std::ranges::find(held_, id, &HeldDocument::id);
  if (found == held_.end()) return std::nullopt;
  auto held = std::move(*found);
  held_.erase(found);
  return held;
}

}  // namespace shell
