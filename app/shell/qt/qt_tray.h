// The tray: a StatusNotifierItem where a watcher takes it (linux/sni_tray), otherwise Qt's
// system tray icon, which on X11 docks in an XEmbed tray, now or once one starts.
#pragma once

#include <memory>

#include "shell/api/tray.h"

namespace shell::qt {

// Call on the main thread; the desktop answers through the config's on_status.
Result<std::shared_ptr<Tray>> create_qt_tray(TrayConfig config);

}  // namespace shell::qt
