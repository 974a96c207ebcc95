// The bare windows' clock: milliseconds since the process started (since its static objects
// were made, which is as early as a program's own code runs).
#pragma once

#include <chrono>

namespace bench {

inline const auto kLaunched = std::chrono::steady_clock::now();

inline long long ms_since_launch() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               kLaunched)
      .count();
}

}  // namespace bench
