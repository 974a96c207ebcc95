/*
 * Gives update_action an empty body: calling it changes nothing.
 */
#include "updates.h"

namespace vesperia::updates {

void update_action(shell::App&) {}

}  // namespace vesperia::updates
