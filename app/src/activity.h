// Game activity: which game the user is playing, shared with the site while it lets us.
#pragma once

#include "shell/shell.h"

namespace vesperia::activity {

// Switches sharing on (the user is signed in and lets the site show the game) or off.
void set_sharing(shell::App& app, bool share);
// Whether sharing was last switched on.
bool sharing(shell::App& app);

}  // namespace vesperia::activity
