// Polling with a deadline. The deadline only turns a hang into a failure: pick generous values and
// never assert on how long something took.
#pragma once

#include <chrono>
#include <functional>

namespace e2e {

// True as soon as `condition` holds; false when it still does not after `timeout`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(50));

}  // namespace e2e
