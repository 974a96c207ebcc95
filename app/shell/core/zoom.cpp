#include "shell/core/zoom.h"

#include <algorithm>

namespace shell {

double next_zoom_step(double current, int direction) {
  // Factors the engine hands back may differ from a step in the last digits.
  constexpr double kSlack = 1e-3;
  if (direction > 0) {
    const auto* above =
        std::ranges::find_if(kZoomSteps, [&](double step) { return step > current + kSlack; });
    return above == kZoomSteps.end() ? kZoomSteps.back() : *above;
  }
  if (direction < 0) {
    const auto below = std::ranges::find_if(kZoomSteps.rbegin(), kZoomSteps.rend(),
                                            [&](double step) { return step < current - kSlack; });
    return below == kZoomSteps.rend() ? kZoomSteps.front() : *below;
  }
  return std::clamp(current, kZoomSteps.front(), kZoomSteps.back());
}

}  // namespace shell
