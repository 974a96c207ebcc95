#include "notify.h"

namespace vesperia::notify {

void notify_app(shell::App&, const std::string&, const std::string&) {}

}  // namespace vesperia::notify
