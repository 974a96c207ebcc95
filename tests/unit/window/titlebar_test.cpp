/*
 * Checks how apply_chrome gives a window its icons and frame colours. The window's scale yields
 * three pixel sizes; each is taken from the IconCache or, if absent there, loaded through the app,
 * and those obtained are set on the window. Colours reach only windows whose title bar the toolkit
 * draws, while a frameless one gets a debug line. Sharing one cache between calls is what avoids
 * repeated loads, so the order of the calls decides which sizes are loaded.
 */
#include "window/titlebar.h"

#include <gtest/gtest.h>

#include "fake_shell.h"
#include "window/frame.h"

namespace {

using vesperia::titlebar::apply_chrome;
using vesperia::titlebar::IconCache;

std::shared_ptr<fake::FakeWindow> make_window(fake::FakeApp& app, bool decorated, double scale) {
  auto config = vesperia::frame::main_window_config();
  config.decorations = decorated;
  app.scale = scale;
  return std::static_pointer_cast<fake::FakeWindow>(*app.create_window(config));
}

// The first two sizes are 32 and 16 times the scale, so 1.25 gives 40 and 20. A scale below 1 does
// not shrink them, and 256 stays fixed.
TEST(WindowIcons, SizesFollowTheScale) {
  using Sizes = std::vector<std::uint32_t>;
  EXPECT_EQ(vesperia::titlebar::icon_sizes(1.0), (Sizes{32, 16, 256}));
  EXPECT_EQ(vesperia::titlebar::icon_sizes(1.25), (Sizes{40, 20, 256}));
  EXPECT_EQ(vesperia::titlebar::icon_sizes(1.5), (Sizes{48, 24, 256}));
  EXPECT_EQ(vesperia::titlebar::icon_sizes(2.0), (Sizes{64, 32, 256}));
  EXPECT_EQ(vesperia::titlebar::icon_sizes(0.5), (Sizes{32, 16, 256}));
}

TEST(WindowIcons, LoadedOnceForAllWindowsAndMissingOnesAreLogged) {
  IconCache cache;
  fake::FakeApp app;
  auto first = make_window(app, true, 2.0);
  apply_chrome(app, *first, cache);
  EXPECT_EQ(first->icon_sizes, (std::vector<std::uint32_t>{64, 32, 256}));
  // Built directly at 1.0 while the app stays at 2.0: the sizes must follow the window's scale,
  // not the app's.
  auto second = fake::FakeWindow(vesperia::frame::main_window_config(), 1.0);
  apply_chrome(app, second, cache);
  EXPECT_EQ(second.icon_sizes, (std::vector<std::uint32_t>{32, 16, 256}));
  // 32 and 256 came from the cache: only 16 was new.
  EXPECT_EQ(app.icons_loaded, (std::vector<std::uint32_t>{64, 32, 256, 16}));

  fake::LogCapture log;
  fake::FakeApp failing;
  failing.fail_icon_load = true;
  auto window = make_window(failing, true, 1.5);
  // A size that fails to load is logged and left out without stopping the others.
  apply_chrome(failing, *window, cache);
  EXPECT_TRUE(log.contains(
      "[WARN][vesperia_desktop_lib::titlebar] window icon 48px not loaded: image not decoded"));
  EXPECT_TRUE(log.contains(
      "[WARN][vesperia_desktop_lib::titlebar] window icon 24px not loaded: image not decoded"));
  EXPECT_EQ(window->icon_sizes, (std::vector<std::uint32_t>{256}));  // the one cached already
}

TEST(FrameColours, PopUpsGetThePaletteAndFramelessWindowsADebugLine) {
  fake::LogCapture log;
  fake::FakeApp app;
  auto popup = make_window(app, true, 1.0);
  apply_chrome(app, *popup);
  ASSERT_TRUE(popup->frame_colors);
  EXPECT_EQ(popup->frame_colors->caption, (shell::Color{0x14, 0x0B, 0x1E, 255}));
  EXPECT_EQ(popup->frame_colors->text, (shell::Color{0xF1, 0xEE, 0xF6, 255}));
  EXPECT_EQ(popup->frame_colors->border, (shell::Color{0x25, 0x1B, 0x31, 255}));

  fake::FakeApp other;
  auto main = make_window(other, false, 1.0);
  apply_chrome(other, *main);
  EXPECT_FALSE(main->frame_colors);
  EXPECT_TRUE(
      log.contains("[DEBUG][vesperia_desktop_lib::titlebar] title bar colour not applied "
                   "(no title bar drawn by the toolkit): the window has no title bar"));
}

}  // namespace
