/*
 * Paints the plan gem and its glow in an overlay on top of the title bar, from boxes and opacity
 * steps that a page reports. on_report checks and stores such a report, follow_titlebar stores the
 * bar's rectangle and scale, and both then call apply, which has place turn the two halves into
 * bounds and layers. The overlay fetches those layers through the callback registered in install,
 * so until install has run neither entry point changes anything. GemState is what they all share,
 * and its lock guards every access.
 */
#include "window/gem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include "common/logging.h"
#include "window/page_values.h"

namespace vesperia::gem {
namespace {

using nlohmann::json;

constexpr shell::Color kBrand{0x48, 0xD7, 0xFF, 255};
constexpr shell::Color kGemEdge{0xC8, 0xF4, 0xFF, 255};
constexpr shell::Color kShadow{72, 215, 255, 179};  // cyan at 70 %
constexpr shell::Color kGlow{72, 215, 255, 140};    // cyan at 55 %
constexpr double kGlowFadeAt = 0.7;                 // of the distance to the glow box's corners
constexpr double kShadowBlur = 6;                   // CSS pixels, as a CSS drop shadow's
constexpr double kDimmed = 0.7;                     // the plan button of an inactive window
constexpr double kIconUnits = 24;
constexpr double kStrokeUnits = 2;
// The error text in read_steps spells this number out, so the two change together.
constexpr std::size_t kMostSteps = 64;
constexpr double kFarthest = 16384;  // CSS pixels: no box of the bar lies further out
constexpr std::int64_t kLongestCycleMs = 60000;

// The gem as the title bar page draws it, in its icon's 24 units: the outline, the girdle and
// the facets, each filled (an open one as if closed) and then stroked, in this order.
struct Shape {
  std::vector<shell::Point> points;
  bool closed = false;
  bool filled = false;
};
// Built on the first call and kept for the life of the process; callers get a reference to the one
// shared table, still in icon units.
const std::array<Shape, 3>& gem_shapes() {
  static const std::array<Shape, 3> shapes{{
      {{{7, 4}, {17, 4}, {21.5, 9.5}, {12, 20.5}, {2.5, 9.5}}, true, true},
      {{{2.5, 9.5}, {21.5, 9.5}}, false, false},
      {{{9.5, 4}, {8, 9.5}, {12, 20.5}, {16, 9.5}, {14.5, 4}}, false, true},
  }};
  return shapes;
}

// report, titlebar and scale are the inputs; placement is derived from them by apply and goes
// stale if an input changes without a call to it. shown only remembers whether the last apply had
// a placement.
struct GemState {
  std::mutex lock;
  std::optional<Report> report;
  std::optional<shell::PhysicalRect> titlebar;
  double scale = 1;
  std::optional<Placement> placement;
  bool shown = false;
};

// Both limits are inclusive, and the error names the member so that callers can pass it on.
shell::Result<double> number(const json& object, const char* name, double low, double high) {
  const auto& value = page_values::member(object, name);
  if (!value.is_number()) return shell::make_error(std::string(name) + " is not a number");
  const double n = value.get<double>();
  if (!std::isfinite(n) || n < low || n > high) {
    return shell::make_error(std::string(name) + " is out of range");
  }
  return n;
}

shell::Result<Box> read_box(const json& value, const char* name) {
  if (!value.is_object()) return shell::make_error(std::string(name) + " is not an object");
  Box box;
  // right and top may be negative, which puts a box past the bar's right or top edge; width and
  // height may be zero but not negative. The first bad member ends the reading with a nested
  // message such as "gem: width is out of range".
  for (auto [field, target, low] :
       {std::tuple{"right", &box.right, -kFarthest}, std::tuple{"top", &box.top, -kFarthest},
        std::tuple{"width", &box.width, 0.0}, std::tuple{"height", &box.height, 0.0}}) {
    auto n = number(value, field, low, kFarthest);
    if (!n) return shell::make_error(std::string(name) + ": " + n.error().message);
    *target = *n;
  }
  return box;
}

// [[at, opacity], …] in cycle order, each at in 0 … 1 and opacity in 0 … 1.
shell::Result<std::vector<shell::OpacityStep>> read_steps(const json& value, const char* name) {
  const auto bad = [name](const char* why) { return shell::make_error(std::string(name) + why); };
  if (!value.is_array() || value.empty() || value.size() > kMostSteps) {
    return bad(": not a list of 1 to 64 steps");
  }
  std::vector<shell::OpacityStep> steps;
  for (const auto& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) {
      return bad(": a step is not [at, opacity]");
    }
    const double at = pair[0].get<double>(), opacity = pair[1].get<double>();
    // Written as negated ranges so that a NaN, for which every comparison is false, is refused
    // too.
    if (!(at >= 0 && at <= 1) || !(opacity >= 0 && opacity <= 1)) {
      return bad(": a step is out of range");
    }
    // Positions must strictly rise: 0, 0.5, 0.5 is refused at the third step. The list need not
    // begin at 0 or end at 1.
    if (!steps.empty() && at <= steps.back().at) return bad(": steps out of order");
    steps.push_back({at, opacity});
  }
  return steps;
}

struct Area {
  double x, y, width, height;
};

// A page box in physical pixels from the title bar's top-left corner.
Area physical(const Box& box, double bar_width, double scale) {
  // Boxes are measured from the bar's right edge, so x has to be turned round. In a bar 1000
  // pixels wide at scale 1.5, right 10 and width 16 give x = 1000 - 26 * 1.5 = 961 and a width of
  // 24.
  return {bar_width - (box.right + box.width) * scale, box.top * scale, box.width * scale,
          box.height * scale};
}

shell::Drawing gem_drawing(const Area& gem) {
  // Each axis has its own factor, so a box that isn't square stretches the outline, while the
  // stroke follows the smaller factor: a 36 by 24 box gives 1.5 and 1, and a stroke 2 pixels wide.
  const double ux = gem.width / kIconUnits, uy = gem.height / kIconUnits;
  const auto at = [&](const std::vector<shell::Point>& points) {
    std::vector<shell::Point> placed;
    for (const auto& p : points) placed.push_back({gem.x + p.x * ux, gem.y + p.y * uy});
    return placed;
  };
  shell::Drawing drawing;
  for (const auto& shape : gem_shapes()) {
    if (shape.filled) drawing.push_back(shell::FillPath{at(shape.points), kBrand});
    drawing.push_back(shell::StrokePath{at(shape.points), shape.closed,
                                        kStrokeUnits * std::min(ux, uy), kGemEdge, true});
  }
  return drawing;
}

void apply(shell::Window& window, GemState& state) {
  std::optional<Placement> placement;
  bool was_shown = false;
  {
    // The lock ends with this block, before the overlay is touched: the layers callback takes the
    // same non-recursive mutex and would deadlock if it were called on this thread while the lock
    // was held.
    std::lock_guard hold(state.lock);
    if (state.report && state.titlebar) {
      state.placement = place(*state.report, *state.titlebar, state.scale);
    } else {
      state.placement.reset();
    }
    placement = state.placement;
    was_shown = std::exchange(state.shown, placement.has_value());
  }
  // Logs only when the gem appears or disappears, not on each resize or repeated report.
  if (was_shown != placement.has_value()) {
    shell::log(shell::LogLevel::Debug, target::kTitlebar,
               placement ? "plan gem: painted by the app" : "plan gem: hidden");
  }
  if (auto overlay = window.overlay(kOverlayLabel)) {
    shell::show_over(*overlay, placement ? std::optional(placement->bounds) : std::nullopt);
  }
}

}  // namespace

shell::Result<Report> read_report(const json& args) {
  Report report;
  // Only a JSON true counts; 1 or "true" reads as unlit.
  report.lit = page_values::member(args, "lit") == true;
  // An unlit report needs no other member, and none of them is checked.
  if (!report.lit) return report;
  report.dim = page_values::member(args, "dim") == true;
  auto gem = read_box(page_values::member(args, "gem"), "gem");
  if (!gem) return gem.error();
  auto glow = read_box(page_values::member(args, "glow"), "glow");
  if (!glow) return glow.error();
  auto gem_steps = read_steps(page_values::member(args, "gemSteps"), "gemSteps");
  if (!gem_steps) return gem_steps.error();
  auto glow_steps = read_steps(page_values::member(args, "glowSteps"), "glowSteps");
  if (!glow_steps) return glow_steps.error();
  auto cycle = number(args, "cycle", 0, kLongestCycleMs);
  if (!cycle) return cycle.error();
  report.gem = *gem;
  report.glow = *glow;
  report.gem_steps = std::move(*gem_steps);
  report.glow_steps = std::move(*glow_steps);
  // Fractions round to the nearest millisecond, 1999.6 to 2000; a cycle of 0 is accepted.
  report.cycle = std::chrono::milliseconds(std::llround(*cycle));
  return report;
}

std::optional<Placement> place(const Report& report, shell::PhysicalRect titlebar, double scale) {
  if (!report.lit || titlebar.width == 0 || titlebar.height == 0) return std::nullopt;
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  const double bar_width = titlebar.width, bar_height = titlebar.height;
  const auto gem = physical(report.gem, bar_width, s);
  const auto glow = physical(report.glow, bar_width, s);
  // The gem's shadow reaches three standard deviations past it.
  const double reach = std::ceil(3 * kShadowBlur / 2 * s);
  // The edges round outwards to whole pixels and are then held inside the bar, so the overlay
  // never covers anything beyond it. With a 1000 by 36 bar at scale 1, a 16 pixel gem at (974, 10)
  // and a glow within its reach of 9, the bounds run from (965, 1) to (999, 35).
  const double left = std::clamp(std::floor(std::min(gem.x - reach, glow.x)), 0.0, bar_width);
  const double top = std::clamp(std::floor(std::min(gem.y - reach, glow.y)), 0.0, bar_height);
  const double right = std::clamp(
      std::ceil(std::max(gem.x + gem.width + reach, glow.x + glow.width)), 0.0, bar_width);
  const double bottom = std::clamp(
      std::ceil(std::max(gem.y + gem.height + reach, glow.y + glow.height)), 0.0, bar_height);
  // A gem and glow wholly outside the bar have both edges clamped to the same side, which leaves
  // no area to show.
  if (right - left < 1 || bottom - top < 1) return std::nullopt;

  // Layers are drawn relative to the overlay's own corner. A part cut off by the clamping keeps
  // its place and may start at a negative coordinate.
  const Area gem_here{gem.x - left, gem.y - top, gem.width, gem.height};
  Placement placement;
  placement.bounds = {
      titlebar.x + static_cast<std::int32_t>(left), titlebar.y + static_cast<std::int32_t>(top),
      static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
  placement.layers.layers.push_back({{shell::RadialFill{glow.x - left, glow.y - top, glow.width,
                                                        glow.height, kGlow, kGlowFadeAt}},
                                     std::nullopt,
                                     report.glow_steps});
  placement.layers.layers.push_back(
      {gem_drawing(gem_here), shell::Shadow{kShadow, kShadowBlur * s}, report.gem_steps});
  placement.layers.cycle = report.cycle;
  placement.layers.opacity = report.dim ? kDimmed : 1.0;
  return placement;
}

shell::Status install(shell::App& app, shell::Window& window) {
  auto state = std::make_shared<GemState>();
  app.states().manage(state);
  shell::OverlayConfig config;
  config.label = kOverlayLabel;
  config.pass_through = true;
  // The callback shares ownership of the state and returns a copy of the layers made under the
  // lock. It ignores the size it is given, as place has already fixed the geometry.
  config.layers = [state](shell::PhysicalSize) {
    std::lock_guard hold(state->lock);
    return state->placement ? state->placement->layers : shell::OverlayLayers{};
  };
  auto added = window.add_overlay(std::move(config));
  if (!added) return added.error();
  return {};
}

void follow_titlebar(shell::App& app, shell::Window& window,
                     std::optional<shell::PhysicalRect> titlebar) {
  auto state = app.states().state<GemState>();
  if (!state) return;
  {
    std::lock_guard hold(state->lock);
    // Without a rectangle, as in full screen, apply hides the gem; the stored report stays, so the
    // gem returns with the next rectangle without a new report.
    state->titlebar = titlebar;
    state->scale = window.scale_factor().value_or(1.0);
  }
  apply(window, *state);
}

shell::Result<nlohmann::ordered_json> on_report(shell::App& app, const shell::CommandCall& call) {
  auto report = read_report(call.args);
  // A malformed report is refused before the state is touched, so the previous one stays in force.
  if (!report) return shell::make_error("invalid args for titlebar_gem: " + report.error().message);
  auto state = app.states().state<GemState>();
  auto window = app.window(call.window);
  // False means there is no overlay to paint on. True means only that the report was taken, even
  // if it is unlit or the bar has no rectangle yet.
  if (!state || !window || !window->overlay(kOverlayLabel)) return nlohmann::ordered_json(false);
  {
    std::lock_guard hold(state->lock);
    state->report = std::move(*report);
  }
  apply(*window, *state);
  return nlohmann::ordered_json(true);
}

}  // namespace vesperia::gem
