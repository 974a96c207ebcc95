// The tray icon: a StatusNotifierItem with its menu over D-Bus where a StatusNotifierWatcher is on
// the session bus, the XEmbed system tray where only that exists, and an error where neither does,
// while it watches for either to start.
#pragma once

#include <memory>

#include "shell/api/tray.h"

namespace shell::gtk {

// Call on the main thread. The tray is returned at once; which kind of icon it shows, if any, is
// decided once the session bus has answered, and reported through TrayConfig::on_status.
Result<std::shared_ptr<Tray>> create_gtk_tray(TrayConfig config);

}  // namespace shell::gtk
