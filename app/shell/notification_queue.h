// Notifications on their way to the desktop's notification service. A service that stops
// answering must not let calls pile up on the session bus: the bus limits the calls awaiting an
// answer on one connection, and the tray and the portals share it. So only a few are sent at a
// time and a bounded number wait their turn; past that the oldest of the least urgent is dropped,
// with one warning for each burst of drops.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "notifications.h"

namespace shell {

struct NotificationQueueLimits {
  std::size_t in_flight = 8;
  std::size_t waiting = 64;
};

class NotificationQueue {
 public:
  struct Entry {
    DesktopNotification notification;
    NotificationCallbacks callbacks;
  };
  explicit NotificationQueue(NotificationQueueLimits limits = {}) : limits_(limits) {}

  // A new notification: handed back when it may be sent now, else it waits or is dropped (its
  // callbacks are never called then). Whatever is handed back is in flight until finished().
  std::optional<Entry> add(Entry entry);
  // A notification in flight got its answer or gave up: the next one to send, if any.
  std::optional<Entry> finished();

  std::size_t in_flight() const { return in_flight_; }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  // Drops one waiting notification, or says the newcomer is the one to drop.
  bool make_room_for(const Entry& newcomer);

  NotificationQueueLimits limits_;
  std::size_t in_flight_ = 0;
  std::deque<Entry> waiting_;  // oldest first
  bool dropping_ = false;      // this burst's warning is out; it ends once nothing waits
};

}  // namespace shell
