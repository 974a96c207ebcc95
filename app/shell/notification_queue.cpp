#include "notification_queue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "log.h"

namespace shell {

std::optional<NotificationQueue::Entry> NotificationQueue::add(Entry entry) {
  if (in_flight_ < limits_.in_flight) {
    ++in_flight_;
    return entry;
  }
  if (waiting_.size() >= limits_.waiting && !make_room_for(entry)) return std::nullopt;
  waiting_.push_back(std::move(entry));
  return std::nullopt;
}

std::optional<NotificationQueue::Entry> NotificationQueue::finished() {
  if (in_flight_ > 0) --in_flight_;
  if (waiting_.empty()) {
    dropping_ = false;
    return std::nullopt;
  }
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  ++in_flight_;
  if (waiting_.empty()) dropping_ = false;
  return next;
}

// A call outranks a stream of messages: the least urgent goes, the oldest of those first, as the
// newest say most of what is happening now.
bool NotificationQueue::make_room_for(const Entry& newcomer) {
  if (!dropping_) {
    dropping_ = true;
    log(LogLevel::Warn, "shell::notifications",
        "the notification service is busy: past " + std::to_string(limits_.in_flight) +
            " notifications in flight and " + std::to_string(limits_.waiting) +
            " waiting, the oldest of the least urgent are dropped");
  }
  const auto least = std::ranges::min_element(
      waiting_, {}, [](const Entry& waiting) { return waiting.notification.urgency; });
  if (least == waiting_.end() || newcomer.notification.urgency < least->notification.urgency) {
    return false;  // the newcomer itself is the one to drop
  }
  waiting_.erase(least);
  return true;
}

}  // namespace shell
