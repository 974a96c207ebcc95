// What the application follows in the site web view from outside the page: the WebSocket frames
// its pages receive, the notifications they create, and full-screen changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "shell/api/config.h"
#include "shell/api/shell.h"

namespace vesperia::hooks {

// The command through which the socket observer hands over each frame; the shell admits it
// only from the main frame of a site page in the main window's site web view.
inline constexpr const char* kSocketFrameCommand = "vesperia_socket_frame";

// Page notification ids: 1, 2, 3 … for the life of the process, never reused.
extern std::atomic<std::uint64_t> NEXT_PAGE_ID;

// The page notifications that may still be clicked, oldest first, at most `limit` of them.
// Belongs to the user-interface thread. An entry that leaves (evicted or clicked) lets go of its
// notification at once, so the engine can forget it and its texts.
class PageNotifications {
 public:
  explicit PageNotifications(std::size_t limit = 50) : limit_(limit) {}
  void add(std::uint64_t id, std::shared_ptr<shell::PageNotification> notification);
  // Reports the click to the page and forgets the entry; false when there is none.
  bool click(std::uint64_t id);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<shell::PageNotification> notification;
  };
  std::deque<Entry> entries_;
  std::size_t limit_;
};

// The script, run at document start in every site page, that forwards each text frame the page's
// WebSockets receive, as `{"response":{"opcode":1,"payloadData":…}}`.
std::string_view socket_observer_script();

// Takes over the site web view's notifications and follows its full-screen changes.
void install_hooks(shell::App& app, shell::WebView& site);

// One frame from the socket observer: args {"params": the frame's parameters as JSON text}.
shell::Result<nlohmann::ordered_json> on_socket_frame(shell::App& app,
                                                      const shell::CommandCall& call);

// A notification the page created; on the user-interface thread.
void on_page_notification(shell::App& app, const std::string& webview_label,
                          std::shared_ptr<shell::PageNotification> notification);

// Reports a click on the page notification with this id; on the user-interface thread.
void report_page_click(std::uint64_t id);

}  // namespace vesperia::hooks
