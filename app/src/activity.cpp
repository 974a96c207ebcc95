/*
 * Keeps the last sharing choice in one process-wide atomic, whichever App is passed in.
 */
#include "activity.h"

#include <atomic>

namespace vesperia::activity {
namespace {
std::atomic<bool> sharing_wanted{false};
}  // namespace

void set_sharing(shell::App&, bool share) {
  sharing_wanted = share;
}

bool sharing(shell::App&) {
  return sharing_wanted;
}

}  // namespace vesperia::activity
