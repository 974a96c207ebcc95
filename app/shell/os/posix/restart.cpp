/*
 * Keeps one path, at first the running program's own link, and copies it in and out under a lock
 * shared by both functions.
 */
#include <mutex>

#include "shell/api/updater.h"

namespace shell {
namespace {

std::mutex restart_lock;
std::filesystem::path restart_target = "/proc/self/exe";

}  // namespace

std::filesystem::path restart_executable() {
  std::lock_guard lock(restart_lock);
  return restart_target;
}

void set_restart_executable(std::filesystem::path executable) {
  std::lock_guard lock(restart_lock);
  restart_target = std::move(executable);
}

}  // namespace shell
