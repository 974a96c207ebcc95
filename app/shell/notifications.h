// Desktop notifications: what the application asks the desktop's notification service to show,
// and the actions the user picks on them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace shell {

// The key of the action a click on the notification's body invokes.
inline constexpr const char* kDefaultAction = "default";

struct NotificationAction {
  std::string key;
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

enum class NotificationUrgency { Low, Normal, Critical };

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;                         // plain text: shown exactly as given
  std::string icon;                         // an icon name of the icon theme, or empty
  std::string desktop_entry;                // the desktop entry's name without ".desktop", or empty
  std::vector<NotificationAction> actions;  // kDefaultAction: a click on the body
  NotificationUrgency urgency = NotificationUrgency::Normal;
  std::string category;                             // "call.incoming", …; empty for none
  std::optional<std::chrono::milliseconds> expire;  // none: the service's default; 0: never
  std::string sound;  // a sound-theme name, or empty for the service's own choice
  // When not zero: the sound rings in a loop until the user acts on the notification or closes
  // it, at most this long, played by the shell through the sound theme while the service is asked
  // to stay silent; where the shell cannot play it, the service is asked for its own sound. One
  // notification rings at a time: a newer ringing one takes the ring over. Once this time is over
  // unanswered, the notification is closed.
  std::chrono::seconds ring_for{0};
  bool operator==(const DesktopNotification&) const = default;
};

struct NotificationCallbacks {
  // The key of the action the user picked; on the user-interface thread.
  std::function<void(const std::string& action)> on_action;
  // Whether the service took the notification; on the user-interface thread. Never called for a
  // notification dropped because the service is not keeping up (the shell logs those, once for
  // each burst).
  std::function<void(const Status&)> on_result;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Hands the notification to the desktop and returns at once, from any thread. Only a few are
  // on their way at a time; while the service lags, the oldest of the least urgent are dropped.
  virtual void show(DesktopNotification notification, NotificationCallbacks callbacks) = 0;
};

}  // namespace shell
