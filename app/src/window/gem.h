// The lit VESPERIA+ gem and its glow, painted by the app over the title bar page. The page lays
// out the plan button and says where the two layers are and how their opacity steps; the app
// draws them once and then only blends them at each step, which costs a small fraction of a page
// frame. While the app answers that it paints them, the page hides its own.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "shell/api/config.h"
#include "shell/api/shell.h"

namespace vesperia::gem {

inline constexpr const char* kCommand = "titlebar_gem";
inline constexpr const char* kOverlayLabel = "plan-gem";

// A box in CSS pixels of the title bar page: its right edge's distance from the page's right
// edge (the plan button's group keeps to that edge as the window is resized), its top, its size.
struct Box {
  double right = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Box&) const = default;
};

// What the page reports of the plan button.
struct Report {
  bool lit = false;  // the rest holds only while lit
  bool dim = false;  // the window is inactive: the button steps back
  Box gem;
  Box glow;
  std::vector<shell::OpacityStep> gem_steps;
  std::vector<shell::OpacityStep> glow_steps;
  std::chrono::milliseconds cycle{0};  // none: the opacities hold (reduced motion)
  bool operator==(const Report&) const = default;
};

// The command's arguments as a report, or why they are not one.
shell::Result<Report> read_report(const nlohmann::json& args);

struct Placement {
  shell::PhysicalRect bounds;  // in the window's client area
  shell::OverlayLayers layers;
};

// Where the overlay goes over a title bar at `titlebar` (physical pixels) and what it paints;
// none when the plan is not lit or its layers fall outside the bar.
std::optional<Placement> place(const Report& report, shell::PhysicalRect titlebar, double scale);

// Adds the hidden overlay to the main window.
shell::Status install(shell::App& app, shell::Window& window);
// Follows the title bar's place: none while the bar is hidden.
void follow_titlebar(shell::App& app, shell::Window& window,
                     std::optional<shell::PhysicalRect> titlebar);
// The page's report: true once the app paints the layers it describes (or knows the plan is not
// lit), false when it cannot, so the page keeps painting them itself.
shell::Result<nlohmann::ordered_json> on_report(shell::App& app, const shell::CommandCall& call);

}  // namespace vesperia::gem
