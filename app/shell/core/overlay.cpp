#include "shell/core/overlay.h"

#include <algorithm>

namespace shell {

double opacity_at(const std::vector<OpacityStep>& steps, double phase) {
  if (steps.empty()) return 1;
  // Steps are in cycle order; before the first one, the cycle's last value holds.
  double value = steps.back().opacity;
  for (const auto& step : steps) {
    if (step.at > phase) break;
    value = step.opacity;
  }
  return value;
}

double next_step_after(const OverlayLayers& layers, double phase) {
  double next = 1;
  for (const auto& layer : layers.layers) {
    const auto later =
        std::ranges::find_if(layer.steps, [&](const OpacityStep& step) { return step.at > phase; });
    if (later != layer.steps.end()) next = std::min(next, later->at);
  }
  return next;
}

void show_over(Overlay& overlay, const std::optional<PhysicalRect>& bounds) {
  if (!bounds) {
    (void)overlay.hide();
    return;
  }
  (void)overlay.set_bounds(*bounds);
  (void)overlay.show();
  (void)overlay.invalidate();
}

}  // namespace shell
