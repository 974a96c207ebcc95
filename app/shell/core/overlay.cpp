/*
 * Works out where a repeating opacity animation stands and when it next changes, and what a key
 * does among an overlay's controls. LayerCycle::take stores the layers and the start of their
 * cycle; phase turns the time since then into a fraction, from which opacities and until_next_step
 * follow.
 */
#include "shell/core/overlay.h"

#include <algorithm>
#include <cmath>

namespace shell {

double opacity_at(const std::vector<OpacityStep>& steps, double phase) {
  if (steps.empty()) return 1;
  // Steps are in cycle order; before the first one, the cycle's last value holds.
  double value = steps.back().opacity;
  // With steps 0.25 to opacity 1 and 0.75 to opacity 0, phase 0.5 gives 1, and phase 0.1 gives 0,
  // carried over from the end of the cycle.
  for (const auto& step : steps) {
    if (step.at > phase) break;
    value = step.opacity;
  }
  return value;
}

double next_step_after(const OverlayLayers& layers, double phase) {
  // Starts at the cycle's end: with steps at 0.25 and 0.75, phase 0.75 gives 1, as a step already
  // begun does not count.
  double next = 1;
  for (const auto& layer : layers.layers) {
    const auto later =
        std::ranges::find_if(layer.steps, [&](const OpacityStep& step) { return step.at > phase; });
    if (later != layer.steps.end()) next = std::min(next, later->at);
  }
  return next;
}

bool LayerCycle::take(OverlayLayers layers, PhysicalSize size, Clock::time_point now) {
  stale_ = false;
  if (taken_ && size == size_ && layers == layers_) return false;
  // Drawings, shadows and size are left out, so a change of colour alone returns true but does not
  // throw the animation back to its start.
  const bool same_steps = taken_ && layers.cycle == layers_.cycle &&
                          std::ranges::equal(layers.layers, layers_.layers, {},
                                             &OverlayLayer::steps, &OverlayLayer::steps);
  if (!same_steps) start_ = now;
  layers_ = std::move(layers);
  size_ = size;
  taken_ = true;
  return true;
}

double LayerCycle::phase(Clock::time_point now) const {
  const auto cycle = std::chrono::duration_cast<Clock::duration>(layers_.cycle).count();
  if (cycle <= 0) return 0;
  auto into = (now - start_).count() % cycle;
  // A time before start_ leaves a negative remainder: 250 ms early in a 1000 ms cycle becomes 750,
  // phase 0.75.
  if (into < 0) into += cycle;
  return static_cast<double>(into) / static_cast<double>(cycle);
}

std::vector<double> LayerCycle::opacities(Clock::time_point now) const {
  const double at = phase(now);
  std::vector<double> values;
  values.reserve(layers_.layers.size());
  for (const auto& layer : layers_.layers) values.push_back(opacity_at(layer.steps, at));
  return values;
}

std::optional<std::chrono::milliseconds> LayerCycle::until_next_step(Clock::time_point now) const {
  const auto cycle = std::chrono::duration<double, std::milli>(layers_.cycle).count();
  if (cycle <= 0 || !shows_anything()) return std::nullopt;
  const double at = phase(now);
  // A hair under the exact figure, so rounding never adds a millisecond.
  const double wait = std::ceil((next_step_after(layers_, at) - at) * cycle - 1e-6);
  // From phase 0.5 to a step at 0.75 of a 1000 ms cycle is 250 ms; the minimum keeps a step a hair
  // away from giving a wait of 0.
  return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(wait)));
}

std::optional<OverlayKeyAction> overlay_key_action(OverlayKey key, std::size_t focused,
                                                   std::size_t count) {
  if (count == 0) return std::nullopt;
  // An index past the end counts as last: with 5 of 3, Tab leaves and Activate presses control 2.
  const bool first = focused == 0, last = focused + 1 >= count;
  OverlayKeyAction action;
  switch (key) {
    case OverlayKey::Tab:
      if (last) {
        action.exit = FocusExit::Forward;
      } else {
        action.focus = focused + 1;
      }
      break;
    case OverlayKey::BackTab:
      if (first) {
        action.exit = FocusExit::Backward;
      } else {
        action.focus = focused - 1;
      }
      break;
    case OverlayKey::Right:
      // Arrows stop at the ends, where Tab would leave: the empty action still takes the key.
      if (!last) action.focus = focused + 1;
      break;
    case OverlayKey::Left:
      if (!first) action.focus = focused - 1;
      break;
    case OverlayKey::Activate:
      action.activate = std::min(focused, count - 1);
      break;
    case OverlayKey::Escape:
      action.exit = FocusExit::Cancel;
      break;
  }
  return action;
}

// Bounds are set before showing, so the overlay does not first appear at its old place. A failed
// call does not stop the ones after it.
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
