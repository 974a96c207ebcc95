// The StatusNotifierItem half of a tray: the item and its dbusmenu menu on the session bus, its
// registration with the desktop's StatusNotifierWatcher, and the watch for a watcher that starts
// (or comes back) later. A backend's tray puts it first and shows its own fallback when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/tray.h"

namespace shell::gtk {

// One image of the icon: ARGB32 pixels in network byte order, row by row.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

struct SniTrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
  // The icon's images, asked for whenever a host reads them.
  std::function<std::vector<IconImage>()> icon_images;
  // Once, when the first watcher has taken the item (success) or why the item is not shown:
  // no session bus, no watcher, or a refusal. The watch for a later watcher runs either way.
  std::function<void(const Status&)> on_first_answer;
  // A watcher that started later has taken the item while the icon was shown nowhere.
  std::function<void()> on_shown_late;
  // Whether the backend's fallback shows the icon: a watcher that starts then is left alone.
  std::function<bool()> shown_elsewhere;
};

// Call on the main thread; nothing here waits for the bus. Answers come through the config's
// callbacks, on the main loop.
class SniTray {
 public:
  virtual ~SniTray() = default;
  // Whether a watcher has the item.
  virtual bool shown() const = 0;
  // The entry's label and mark as the menu shows them from now on.
  virtual void show_text(const std::string& id, const std::string& text) = 0;
  virtual void show_checked(const std::string& id, bool checked) = 0;
};

// Starts at once: asks for the session bus and then for a watcher.
std::unique_ptr<SniTray> start_sni_tray(SniTrayConfig config);

}  // namespace shell::gtk
