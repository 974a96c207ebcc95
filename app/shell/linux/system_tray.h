// The tray of a Linux backend: the StatusNotifierItem (linux/sni_tray) first; where no watcher
// takes it, the toolkit's own XEmbed icon, which docks in a system tray now or in the first one
// that starts; and either of them taking over when its tray comes late. The toolkit's icon is
// the backend's part, behind a small interface; the choice between them is made here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/tray.h"
#include "shell/linux/sni_tray.h"

namespace shell::gtk {

// What the toolkit's icon tells the tray.
struct TrayFallbackEvents {
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
  // The icon shown without a system tray on the display has docked in one that started since.
  std::function<void()> on_docked;
};

// The toolkit's XEmbed tray icon with its menu. Called on the main thread only.
class TrayFallback {
 public:
  virtual ~TrayFallback() = default;
  // Whether the display has XEmbed trays at all: an X11 one has, a Wayland one has not.
  virtual bool possible() const = 0;
  // Whether a system tray is on the display now.
  virtual bool tray_present() const = 0;
  // Whether the icon may be shown after the item was not taken for the reason `why`.
  virtual bool may_show(const std::string& why) const = 0;
  // Shows the icon with the menu as its entries stand now; `tray_present` as just asked.
  virtual void show(const std::string& tooltip, const std::vector<MenuEntry>& menu,
                    bool tray_present) = 0;
  // Takes the icon and its menu away; nothing when none is shown.
  virtual void drop() = 0;
  // The entry's label and mark as the shown menu has them from now on.
  virtual void show_text(const std::string& id, const std::string& text) = 0;
  virtual void show_checked(const std::string& id, bool checked) = 0;
};

struct SystemTrayParts {
  // The application's icon as the item's images, asked for whenever a host reads them.
  std::function<std::vector<IconImage>()> icon_images;
  std::function<std::unique_ptr<TrayFallback>(TrayFallbackEvents events)> make_fallback;
};

// Call on the main thread. The tray is returned at once; which kind of icon it shows, if any, is
// decided once the session bus has answered, and reported through TrayConfig::on_status.
std::shared_ptr<Tray> start_system_tray(TrayConfig config, SystemTrayParts parts);

}  // namespace shell::gtk
