// The lit plan's gem, painted by the app over the title bar: the opacity steps the platform
// plays, what the page's report may hold, and where the layers go as the window changes.
#include "window/gem.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fake_shell.h"
#include "window/frame.h"

namespace {

using nlohmann::json;
using shell::OpacityStep;
using shell::PhysicalRect;

TEST(OpacitySteps, EachValueHoldsUntilTheNextAndTheLastOneWrapsAround) {
  const std::vector<OpacityStep> steps{{0.25, 0.5}, {0.5, 1}, {0.75, 0.3}};
  const std::pair<double, double> cases[] = {{0, 0.3}, {0.2499, 0.3}, {0.25, 0.5},  {0.4999, 0.5},
                                             {0.5, 1}, {0.75, 0.3},   {0.9999, 0.3}};
  for (const auto& [phase, opacity] : cases) {
    EXPECT_DOUBLE_EQ(shell::opacity_at(steps, phase), opacity) << phase;
  }
  EXPECT_DOUBLE_EQ(shell::opacity_at({}, 0.4), 1);

  shell::OverlayLayers layers;
  layers.layers = {{{}, std::nullopt, steps}, {{}, std::nullopt, {{0.3, 1}}}, {}};
  const std::pair<double, double> next[] = {{0, 0.25}, {0.25, 0.3}, {0.3, 0.5}, {0.75, 1}};
  for (const auto& [phase, step] : next) {
    EXPECT_DOUBLE_EQ(shell::next_step_after(layers, phase), step) << phase;
  }
}

// The plan button of a 1280-pixel window: a 30 × 26 button whose right edge is 68 pixels from
// the bar's, its 16-pixel gem centred and its glow 4 and 2 pixels inside it.
const json kLit = {
    {"lit", true},
    {"dim", false},
    {"gem", {{"right", 75}, {"top", 10}, {"width", 16}, {"height", 16}}},
    {"glow", {{"right", 72}, {"top", 7}, {"width", 22}, {"height", 22}}},
    {"gemSteps", {{0, 1}, {0.62, 0.6}, {0.63, 1}}},
    {"glowSteps", {{0, 0.55}, {0.5, 0.9}}},
    {"cycle", 5000},
};

json with(json report, const json& changes) {
  report.merge_patch(changes);
  return report;
}

TEST(GemReport, ReadsALitPlanAndRefusesWhatCannotBeOne) {
  const auto read = vesperia::gem::read_report(kLit);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->gem, (vesperia::gem::Box{75, 10, 16, 16}));
  EXPECT_EQ(read->glow_steps, (std::vector<OpacityStep>{{0, 0.55}, {0.5, 0.9}}));
  EXPECT_EQ(read->cycle, std::chrono::milliseconds(5000));
  EXPECT_EQ(*vesperia::gem::read_report({{"lit", false}, {"gem", "whatever"}}),
            vesperia::gem::Report{});
  EXPECT_EQ(*vesperia::gem::read_report(json::array()), vesperia::gem::Report{});

  json too_many = json::array();
  for (int i = 0; i < 65; ++i) too_many.push_back({i / 65.0, 1});
  const json refused[] = {
      with(kLit, {{"gem", nullptr}}),
      with(kLit, {{"gem", {{"width", "16"}}}}),
      with(kLit, {{"glow", {{"height", -1}}}}),
      with(kLit, {{"glow", {{"right", 1e9}}}}),
      with(kLit, {{"gemSteps", json::array()}}),
      with(kLit, {{"gemSteps", too_many}}),
      with(kLit, {{"gemSteps", {{0.5, 1}, {0.2, 0.6}}}}),  // out of order
      with(kLit, {{"gemSteps", {{0, 1}, {0, 0.6}}}}),      // two at one moment
      with(kLit, {{"glowSteps", {{0, 1.5}}}}),
      with(kLit, {{"glowSteps", {{-0.1, 1}}}}),
      with(kLit, {{"glowSteps", {{0, 1, 2}}}}),
      with(kLit, {{"cycle", 600000}}),
      with(kLit, {{"cycle", nullptr}}),
  };
  for (const auto& report : refused) {
    EXPECT_FALSE(vesperia::gem::read_report(report)) << report.dump();
  }
}

TEST(GemPlacement, CoversTheGemItsShadowAndTheGlowWithinTheBar) {
  const auto report = *vesperia::gem::read_report(kLit);
  // The shadow reaches 9 CSS pixels past the gem: 1051 − 9 … 1067 + 9 across, 10 − 9 … 26 + 9
  // down; the glow (1048 … 1070, 7 … 29) lies inside that.
  const auto at1 = vesperia::gem::place(report, {0, 0, 1142, 36}, 1.0);
  ASSERT_TRUE(at1);
  EXPECT_EQ(at1->bounds, (PhysicalRect{1042, 1, 34, 34}));
  ASSERT_EQ(at1->layers.layers.size(), 2u);
  const auto& glow = at1->layers.layers[0];
  EXPECT_EQ(std::get<shell::RadialFill>(glow.drawing.at(0)),
            (shell::RadialFill{6, 6, 22, 22, {72, 215, 255, 140}, 0.7}));
  EXPECT_EQ(glow.steps, report.glow_steps);
  const auto& gem = at1->layers.layers[1];
  EXPECT_EQ(gem.shadow, (shell::Shadow{{72, 215, 255, 179}, 6}));
  EXPECT_EQ(gem.steps, report.gem_steps);
  // The outline's first corner, 7 and 4 of the icon's 24 units, in the overlay.
  const auto& outline = std::get<shell::FillPath>(gem.drawing.at(0));
  EXPECT_DOUBLE_EQ(outline.points.at(0).x, 9 + 7 * 16 / 24.0);
  EXPECT_DOUBLE_EQ(outline.points.at(0).y, 9 + 4 * 16 / 24.0);
  EXPECT_EQ(at1->layers.cycle, std::chrono::milliseconds(5000));
  EXPECT_DOUBLE_EQ(at1->layers.opacity, 1);

  // Twice the pixels, dimmed; the bar's top edge cuts the shadow.
  const auto at2 = vesperia::gem::place(report, {0, 0, 2284, 72}, 2.0);
  ASSERT_TRUE(at2);
  EXPECT_EQ(at2->bounds, (PhysicalRect{2084, 2, 68, 68}));
  auto dim = report;
  dim.dim = true;
  dim.gem.top = 2;
  const auto dimmed = vesperia::gem::place(dim, {0, 0, 1142, 36}, 1.0);
  ASSERT_TRUE(dimmed);
  EXPECT_EQ(dimmed->bounds.y, 0);
  EXPECT_DOUBLE_EQ(dimmed->layers.opacity, 0.7);

  // Nothing lit, no bar, or a plan button wholly outside it.
  EXPECT_FALSE(vesperia::gem::place(vesperia::gem::Report{}, {0, 0, 1142, 36}, 1.0));
  EXPECT_FALSE(vesperia::gem::place(report, {0, 0, 0, 36}, 1.0));
  auto outside = report;
  outside.gem.right = outside.glow.right = 5000;
  EXPECT_FALSE(vesperia::gem::place(outside, {0, 0, 1142, 36}, 1.0));
}

TEST(GemOverlay, FollowsThePagesReportsAndTheTitleBar) {
  fake::FakeApp app;
  app.states().manage(std::make_shared<vesperia::frame::FrameState>());
  app.states().manage(std::make_shared<vesperia::settings::SettingsState>());
  auto window = std::static_pointer_cast<fake::FakeWindow>(
      *app.create_window(vesperia::frame::main_window_config()));
  window->size = {1280, 800};
  (void)window->add_webview(fake::view_config("titlebar"), {});
  (void)window->add_webview(fake::view_config("site"), {});
  ASSERT_TRUE(vesperia::gem::install(app, *window));
  auto overlay =
      std::static_pointer_cast<fake::FakeOverlay>(window->overlay(vesperia::gem::kOverlayLabel));
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->config.pass_through);
  vesperia::frame::layout(app, *window);
  EXPECT_FALSE(overlay->visible);

  const auto report = [&](const json& args) {
    return vesperia::gem::on_report(app, {vesperia::gem::kCommand, args, "titlebar", "main"});
  };
  ASSERT_EQ(*report(kLit), true);
  EXPECT_TRUE(overlay->visible);
  EXPECT_EQ(overlay->bounds, (PhysicalRect{1042, 1, 34, 34}));
  EXPECT_EQ(overlay->config.layers({34, 34}).layers.size(), 2u);

  // The window grows: the button keeps to the bar's right edge.
  window->size = {1480, 800};
  vesperia::frame::layout(app, *window);
  EXPECT_EQ(overlay->bounds, (PhysicalRect{1242, 1, 34, 34}));

  // Full screen hides the bar and the gem with it.
  vesperia::frame::FULLSCREEN = true;
  vesperia::frame::layout(app, *window);
  EXPECT_FALSE(overlay->visible);
  vesperia::frame::FULLSCREEN = false;
  vesperia::frame::layout(app, *window);
  EXPECT_TRUE(overlay->visible);

  // A report that is no report changes nothing; an unlit plan hides the gem.
  EXPECT_FALSE(report(with(kLit, {{"cycle", "5s"}})));
  EXPECT_TRUE(overlay->visible);
  ASSERT_EQ(*report({{"lit", false}}), true);
  EXPECT_FALSE(overlay->visible);
  EXPECT_TRUE(overlay->config.layers({34, 34}).layers.empty());
}

}  // namespace
