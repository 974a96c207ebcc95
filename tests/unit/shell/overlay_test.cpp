// The overlay logic every backend shares: where a layer cycle stands, what the keys do among
// the controls, and the layers' drop shadow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/core/drop_shadow.h"
#include "shell/core/overlay.h"

namespace {

using shell::FocusExit;
using shell::LayerCycle;
using shell::OverlayKey;
using shell::OverlayKeyAction;
using std::chrono::milliseconds;

shell::OverlayLayers blinking(milliseconds cycle, double opacity = 1) {
  shell::OverlayLayers layers;
  layers.layers = {{{shell::FillRect{0, 0, 4, 4, {}}}, std::nullopt, {{0, 1}, {0.5, 0.2}}},
                   {{}, std::nullopt, {}}};
  layers.cycle = cycle;
  layers.opacity = opacity;
  return layers;
}

TEST(LayerCycle, RunsOnWhileTheStepsStayAndStartsAgainWhenTheyChange) {
  const auto t0 = LayerCycle::Clock::time_point{} + std::chrono::hours(1);
  LayerCycle cycle;
  EXPECT_TRUE(cycle.stale({10, 10}));
  EXPECT_TRUE(cycle.take(blinking(milliseconds(1000)), {10, 10}, t0));
  EXPECT_FALSE(cycle.stale({10, 10}));
  EXPECT_TRUE(cycle.stale({10, 12}));
  cycle.invalidate();
  EXPECT_TRUE(cycle.stale({10, 10}));
  EXPECT_DOUBLE_EQ(cycle.phase(t0 + milliseconds(250)), 0.25);
  EXPECT_EQ(cycle.opacities(t0 + milliseconds(600)), (std::vector<double>{0.2, 1}));
  EXPECT_DOUBLE_EQ(cycle.phase(t0 + milliseconds(2100)), 0.1);

  // The same description: the images stay and the cycle goes on.
  EXPECT_FALSE(cycle.take(blinking(milliseconds(1000)), {10, 10}, t0 + milliseconds(300)));
  // Another drawing or size with the same steps: drawn again, the cycle goes on.
  auto moved = blinking(milliseconds(1000), 0.5);
  std::get<shell::FillRect>(moved.layers[0].drawing[0]).x = 2;
  EXPECT_TRUE(cycle.take(moved, {10, 10}, t0 + milliseconds(300)));
  EXPECT_TRUE(cycle.take(moved, {20, 10}, t0 + milliseconds(300)));
  EXPECT_DOUBLE_EQ(cycle.phase(t0 + milliseconds(400)), 0.4);
  // Other steps or another cycle's length: it starts again.
  EXPECT_TRUE(cycle.take(blinking(milliseconds(2000)), {20, 10}, t0 + milliseconds(400)));
  EXPECT_DOUBLE_EQ(cycle.phase(t0 + milliseconds(900)), 0.25);
}

TEST(LayerCycle, WaitsForTheNextStepOnlyWhileSomethingChanges) {
  const auto t0 = LayerCycle::Clock::time_point{};
  LayerCycle cycle;
  cycle.take(blinking(milliseconds(1000)), {10, 10}, t0);
  EXPECT_EQ(cycle.until_next_step(t0 + milliseconds(100)), milliseconds(400));
  EXPECT_EQ(cycle.until_next_step(t0 + milliseconds(700)), milliseconds(300));
  // At a step's very moment it waits at least a millisecond, never spins.
  EXPECT_GE(cycle.until_next_step(t0 + milliseconds(1000)), milliseconds(1));

  cycle.take(blinking(milliseconds(0)), {10, 10}, t0);
  EXPECT_EQ(cycle.until_next_step(t0), std::nullopt);
  EXPECT_DOUBLE_EQ(cycle.phase(t0 + milliseconds(5)), 0);
  cycle.take(blinking(milliseconds(1000), 0), {10, 10}, t0);
  EXPECT_FALSE(cycle.shows_anything());
  EXPECT_EQ(cycle.until_next_step(t0), std::nullopt);
}

OverlayKeyAction focus(std::size_t index) {
  return {index, std::nullopt, std::nullopt};
}
OverlayKeyAction press(std::size_t index) {
  return {std::nullopt, index, std::nullopt};
}
OverlayKeyAction leave(FocusExit exit) {
  return {std::nullopt, std::nullopt, exit};
}
const OverlayKeyAction kNothing{std::nullopt, std::nullopt, std::nullopt};

TEST(OverlayKeys, MoveThroughTheControlsPressThemAndLeave) {
  struct Case {
    OverlayKey key;
    std::size_t focused;
    OverlayKeyAction action;
  };
  const Case cases[] = {
      {OverlayKey::Tab, 0, focus(1)},
      {OverlayKey::Tab, 2, leave(FocusExit::Forward)},
      {OverlayKey::BackTab, 2, focus(1)},
      {OverlayKey::BackTab, 0, leave(FocusExit::Backward)},
      {OverlayKey::Right, 1, focus(2)},
      {OverlayKey::Right, 2, kNothing},  // the arrows stop at the ends
      {OverlayKey::Left, 1, focus(0)},
      {OverlayKey::Left, 0, kNothing},
      {OverlayKey::Activate, 1, press(1)},
      {OverlayKey::Escape, 1, leave(FocusExit::Cancel)},
  };
  for (const auto& [key, focused, action] : cases) {
    EXPECT_EQ(shell::overlay_key_action(key, focused, 3), action)
        << static_cast<int>(key) << " on " << focused;
  }
  // Without controls no key is the overlay's.
  EXPECT_EQ(shell::overlay_key_action(OverlayKey::Tab, 0, 0), std::nullopt);
}

struct Image {
  int width, height;
  std::size_t stride;
  std::vector<unsigned char> bytes;
  Image(int w, int h) : width(w), height(h), stride(w * 4u + 8), bytes(stride * h) {}
  std::uint32_t at(int x, int y) const {
    std::uint32_t pixel;
    std::memcpy(&pixel, bytes.data() + y * stride + x * 4u, 4);
    return pixel;
  }
  void set(int x, int y, std::uint32_t pixel) {
    std::memcpy(bytes.data() + y * stride + x * 4u, &pixel, 4);
  }
  shell::PixelImage view() { return {bytes, width, height, stride}; }
};

TEST(DropShadow, LiesBeneathTheShapeFadingEvenlyAway) {
  // An opaque white 4 × 4 square in the middle of a 20 × 20 image, with a red shadow.
  Image image(20, 20);
  for (int y = 8; y < 12; ++y) {
    for (int x = 8; x < 12; ++x) image.set(x, y, 0xffffffff);
  }
  shell::add_drop_shadow(image.view(), {{255, 0, 0, 128}, 4});
  EXPECT_EQ(image.at(9, 9), 0xffffffffu);  // the shape stays on top
  const auto alpha = [&](int x, int y) { return image.at(x, y) >> 24; };
  // Just outside its edge a standard deviation of 2 leaves about a quarter of the colour's
  // alpha (one of 4 would leave half that); fainter further out; the same on every side.
  EXPECT_NEAR(alpha(7, 10), 34, 3);
  EXPECT_GT(alpha(7, 10), alpha(5, 10));
  EXPECT_GT(alpha(5, 10), alpha(2, 10));
  EXPECT_EQ(alpha(7, 10), alpha(12, 10));
  EXPECT_EQ(alpha(10, 7), alpha(10, 12));
  // Red only, premultiplied: no channel above the alpha.
  const auto pixel = image.at(6, 10);
  EXPECT_EQ(pixel & 0xffff, 0u);
  EXPECT_EQ((pixel >> 16) & 0xff, pixel >> 24);
  // The padding past each row is left alone.
  EXPECT_EQ(image.bytes[20 * 4 + 3], 0);
}

TEST(DropShadow, LeavesTheImageAloneWithoutABlurOrWhenItsBytesAreShort) {
  Image image(6, 6);
  image.set(3, 3, 0xff00ff00);
  const auto before = image.bytes;
  shell::add_drop_shadow(image.view(), {{0, 0, 0, 255}, 0});
  EXPECT_EQ(image.bytes, before);
  auto shortened = image.view();
  shortened.bytes = shortened.bytes.first(image.bytes.size() - 12);
  shell::add_drop_shadow(shortened, {{0, 0, 0, 255}, 4});
  EXPECT_EQ(image.bytes, before);
}

}  // namespace
