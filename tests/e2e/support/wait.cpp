/*
 * Checks the condition before the deadline, so even a zero timeout tests it once, and uses a clock
 * that cannot jump.
 */
#include "wait.h"

#include <thread>

namespace e2e {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace e2e
