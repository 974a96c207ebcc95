// Updates: looking for a new version, announcing it, installing it and restarting into it.
#pragma once

#include "shell/shell.h"

namespace vesperia::updates {

// Installs the pending update, or looks for one when none is pending. Returns at once.
void update_action(shell::App& app);

}  // namespace vesperia::updates
