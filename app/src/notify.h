// Desktop notifications: the notification record, the decision to show it, and application
// notices.
#pragma once

#include <string>

#include "shell/shell.h"

namespace vesperia::notify {

// Shows an application notice (title and body) whatever the desktop-notifications setting says.
// Safe from any thread.
void notify_app(shell::App& app, const std::string& title, const std::string& body);

}  // namespace vesperia::notify
