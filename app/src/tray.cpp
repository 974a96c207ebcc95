/*
 * Reports the icon as shown and ignores update texts.
 */
#include "tray.h"

namespace vesperia::tray {

bool icon_shown(shell::App&) {
  return true;
}

void set_update_text(shell::App&, const std::string&) {}

}  // namespace vesperia::tray
