// Reads new notification rows out of the site's realtime WebSocket frames.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesperia::realtime {

// What one frame announcing a new, unread notification row yields.
struct RealtimeRow {
  std::string id;
  std::string kind;
  std::string body;                 // at most 300 characters
  std::optional<std::string> href;  // a site path, when the row's link passes the site-path rule
  bool operator==(const RealtimeRow&) const = default;
};

inline constexpr std::size_t kBodyLimit = 300;
// The longest id and kind a row may have, in bytes. Both are kept for the life of the process
// (the seen ids, the notifications awaiting a click) and the kind goes into log lines, so a row
// with a longer one is dropped rather than cut: a cut id could collide with another row's.
inline constexpr std::size_t kIdLimit = 256;
inline constexpr std::size_t kKindLimit = 256;

// Given the parameters of one received frame as JSON text (`{"response":{"payloadData":…}}`),
// the row it announces, or none. Pure: no state, no log. Frames without the change-event marker
// are rejected before any parsing.
std::optional<RealtimeRow> read_frame(std::string_view params);

}  // namespace vesperia::realtime
