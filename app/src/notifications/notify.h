// Desktop notifications: the notification record, the decision to show it, and application
// notices.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "notifications/realtime.h"
#include "shell/api/shell.h"

namespace vesperia::notify {

struct Notification {
  std::string source;  // "realtime", "page" or "app"
  std::string title;
  std::string body;
  std::optional<std::string> kind;  // realtime only
  std::optional<std::string> href;  // realtime only, a site path
  nlohmann::json id;  // realtime: the row's id (a string); page: its number; app: null
  bool operator==(const Notification&) const = default;
};

// The compact JSON object the page receives: source, id, kind, title, body, href.
std::string to_json(const Notification& notification);

inline constexpr std::size_t kPageTitleLimit = 80;
inline constexpr std::size_t kBodyLimit = 300;
inline constexpr std::size_t kCallerNameLimit = 40;

// The realtime ids already handled, oldest first; at most `limit` of them.
class SeenIds {
 public:
  explicit SeenIds(std::size_t limit = 500) : limit_(limit) {}
  // Records the id; false when it was already there.
  bool first_time(const std::string& id);

 private:
  std::mutex lock_;
  std::deque<std::string> ids_;
  std::size_t limit_;
};

extern SeenIds SEEN_IDS;

// Shows an application notice (title and body) whatever the desktop-notifications setting says.
// Safe from any thread.
void notify_app(shell::App& app, const std::string& title, const std::string& body);
// A page's own notification, on the user-interface thread; true when a notification was started.
bool notify_page(shell::App& app, const std::string& webview_label, std::uint64_t page_id,
                 const std::string& title, const std::string& body);
// A new row of the site's notifications table, on the user-interface thread.
void notify_realtime(shell::App& app, const realtime::RealtimeRow& row);

// After the first close to the tray of the installation, tells the user where the app went; only
// while a tray icon is there to bring it back.
void show_tray_hint_once(shell::App& app);

// The desktop-notifications setting; when off, logs that the named notification is not shown.
bool notifications_enabled(shell::App& app, std::string_view what);
// True when a window of the application is visible, focused and not minimised.
bool app_has_focus(shell::App& app);
// Asks the window manager to mark the main window when it is visible and not focused.
void request_attention(shell::App& app);
// The title of a realtime notification of this kind.
std::string title_for_kind(std::string_view kind, std::string_view body);

}  // namespace vesperia::notify
