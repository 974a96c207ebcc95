// The painted caption buttons under real pointer input, read back from screenshots.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::WindowId;

constexpr std::uint32_t kBackground = 0x140B1E;
constexpr std::uint32_t kLine = 0x251B31;
constexpr std::uint32_t kGlyph = 0xF1EEF6;
constexpr std::uint32_t kDimGlyph = 0x938BA8;
constexpr std::uint32_t kHover = 0x2F2440;
constexpr std::uint32_t kCloseHover = 0xC42B1C;
constexpr std::uint32_t kClosePressed = 0xA52417;

// At scale 1 in a window 1280 wide: the strip starts at x 1142, buttons are 46 wide, each glyph's
// 10-pixel em box starts 18 pixels into its button and 13 from the top.
constexpr int kStrip = 1142;
constexpr int kButton = 46;
int centre(int index) {
  return kStrip + index * kButton + kButton / 2;
}
int glyph_left(int strip, int index) {
  return strip + index * kButton + 18;
}
constexpr int kGlyphTop = 13;

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb);
  return text;
}

class CaptionTest : public AppFixture {
 protected:
  void write_settings(const std::string& text) {
    std::filesystem::create_directories(paths().config_dir);
    std::ofstream(paths().config_dir / "settings.json") << text;
  }

  // Starts the app and waits until its window shows the strip.
  WindowId start(e2e::Process& app) {
    auto window = e2e::wait_for_shown_window(display(), app.pid());
    EXPECT_TRUE(window) << app.stderr_text();
    if (!window) throw std::runtime_error("no window");
    EXPECT_TRUE(e2e::wait_for_file_line(
        paths().log_file, std::regex(R"(\] ready \d+ ms after launch$)"), e2e::kStartTimeout));
    EXPECT_EQ(hex(wait_pixel(*window, 1200, 35, kLine)), hex(kLine));
    return *window;
  }

  bool maximized(WindowId window) {
    return display().net_wm_state(window).contains("_NET_WM_STATE_MAXIMIZED_VERT");
  }
};

TEST_F(CaptionTest, HoverPressAndClicksActLikeTheSystemButtons) {
  write_settings(R"({"closeToTray": false, "minimizeToTray": false})");
  auto app = launch();
  const auto window = start(app);

  // Idle, window in the foreground: bright glyphs on the strip's background.
  EXPECT_EQ(hex(wait_pixel(window, glyph_left(kStrip, 0) + 3, kGlyphTop + 5, kGlyph)), hex(kGlyph));
  EXPECT_EQ(hex(wait_pixel(window, glyph_left(kStrip, 1), kGlyphTop, kGlyph)), hex(kGlyph));
  EXPECT_EQ(hex(wait_pixel(window, centre(2), 6, kBackground)), hex(kBackground));

  // Hover close, press it, drag onto maximise and let go there: nothing happens.
  ASSERT_TRUE(display().move_pointer(window, centre(2), 18));
  EXPECT_EQ(hex(wait_pixel(window, centre(2) + 15, 8, kCloseHover)), hex(kCloseHover));
  ASSERT_TRUE(display().press_button());
  EXPECT_EQ(hex(wait_pixel(window, centre(2) + 15, 8, kClosePressed)), hex(kClosePressed));
  ASSERT_TRUE(display().move_pointer(window, centre(1), 18));
  EXPECT_EQ(hex(wait_pixel(window, centre(1) + 15, 8, kHover)), hex(kHover));
  ASSERT_TRUE(display().release_button());
  EXPECT_EQ(hex(wait_pixel(window, centre(2) + 15, 8, kBackground)), hex(kBackground));
  // A right click on a button does nothing either.
  ASSERT_TRUE(display().click(window, centre(2), 18, 3));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(display().is_viewable(window));
  EXPECT_FALSE(maximized(window));
  EXPECT_EQ(app.wait_exit(0s), std::nullopt);

  // Maximise: the middle glyph becomes restore (its back square leaves the top-left corner free).
  ASSERT_TRUE(display().click(window, centre(1), 18));
  ASSERT_TRUE(e2e::wait_until([&] { return maximized(window); }, 20s));
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        auto g = display().geometry(window);
        return g && g->width == 1920;
      },
      20s));
  const int wide_strip = 1920 - 3 * kButton;
  EXPECT_EQ(hex(wait_pixel(window, glyph_left(wide_strip, 1) + 5, kGlyphTop, kGlyph)), hex(kGlyph));
  EXPECT_EQ(hex(wait_pixel(window, glyph_left(wide_strip, 1), kGlyphTop, kBackground)),
            hex(kBackground));
  ASSERT_TRUE(display().click(window, wide_strip + kButton + kButton / 2, 18));
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        auto g = display().geometry(window);
        return !maximized(window) && g && g->width == 1280;
      },
      20s));

  // Another window takes the focus: the glyphs dim; hovering still fills and brightens.
  ASSERT_TRUE(display().move_pointer(window, 600, 400));
  const auto other = display().open_window({0, 960, 100, 100});
  ASSERT_TRUE(other);
  ASSERT_TRUE(e2e::wait_until(
      [&] { return display().activate(*other) && display().active_window() == other; }, 20s));
  EXPECT_EQ(hex(wait_pixel(window, glyph_left(kStrip, 0) + 3, kGlyphTop + 5, kDimGlyph)),
            hex(kDimGlyph));
  ASSERT_TRUE(display().move_pointer(window, centre(0), 18));
  EXPECT_EQ(hex(wait_pixel(window, centre(0) + 15, 8, kHover)), hex(kHover));
  EXPECT_EQ(hex(wait_pixel(window, glyph_left(kStrip, 0) + 3, kGlyphTop + 5, kGlyph)), hex(kGlyph));

  // Minimise goes to the taskbar with minimise-to-tray off; close ends the app.
  ASSERT_TRUE(display().click(window, centre(0), 18));
  ASSERT_TRUE(e2e::wait_until([&] { return display().is_iconic(window); }, 20s));
  ASSERT_TRUE(display().activate(window));
  ASSERT_TRUE(e2e::wait_until([&] { return display().is_viewable(window); }, 20s));
  EXPECT_EQ(hex(wait_pixel(window, 1200, 35, kLine)), hex(kLine));
  ASSERT_TRUE(display().click(window, centre(2), 18));
  EXPECT_EQ(app.wait_exit(20s), 0);
}

TEST_F(CaptionTest, MinimiseAndCloseGoToTheTrayWhenSetSo) {
  write_settings(R"({"closeToTray": true, "minimizeToTray": true})");
  // A desktop with a tray: without one the window would only minimise.
  const auto tray = start_tray_watcher(session().folder() / "tray");
  for (const int button : {2, 0}) {
    SCOPED_TRACE(button);
    std::filesystem::remove(paths().log_file);
    auto app = launch();
    const auto window = start(app);
    ASSERT_TRUE(display().click(window, centre(button), 18));
    // Hidden, not just minimised: the window manager no longer lists it.
    EXPECT_TRUE(e2e::wait_until(
        [&] { return display().find_windows({.pid = app.pid(), .title = std::nullopt}).empty(); },
        20s));
    EXPECT_EQ(app.wait_exit(1s), std::nullopt);
    app.terminate();
  }
}

// The buttons reach the window's top and right edges, where the resize band lies elsewhere: a
// press there presses the button, as the whole strip answers as buttons on other systems.
TEST_F(CaptionTest, TheButtonsTakePressesOnTheWindowsEdgesFromTheResizeBand) {
  write_settings(R"({"closeToTray": false, "minimizeToTray": false})");
  auto app = launch();
  const auto window = start(app);
  const auto before = display().geometry(window);
  ASSERT_TRUE(before);
  constexpr std::uint32_t kPressed = 0x3D3150;
  struct Case {
    const char* where;
    int x, y, button;
  };
  for (const auto& c : {Case{"top-right corner", 1279, 0, 2}, Case{"close's top", centre(2), 2, 2},
                        Case{"close's right", 1278, 20, 2}, Case{"minimise's top", centre(0), 0, 0},
                        Case{"maximise's top", centre(1), 5, 1}}) {
    SCOPED_TRACE(c.where);
    ASSERT_TRUE(display().move_pointer(window, c.x, c.y));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(display().press_button());
    const int inside = kStrip + c.button * kButton + 5;
    const auto fill = c.button == 2 ? kClosePressed : kPressed;
    const auto seen = wait_pixel(window, inside, 30, fill);
    // Moving off the buttons before letting go cancels the press.
    ASSERT_TRUE(display().move_pointer(window, 600, 400));
    ASSERT_TRUE(display().release_button());
    ASSERT_EQ(hex(seen), hex(fill));
    EXPECT_EQ(hex(wait_pixel(window, inside, 30, kBackground)), hex(kBackground));
    EXPECT_EQ(display().geometry(window), before);
  }
  // A click in the very corner closes the window.
  ASSERT_TRUE(display().click(window, 1279, 0));
  EXPECT_EQ(app.wait_exit(20s), 0);
}

// Without a system frame the window's own edges resize it, from the press the user holds.
TEST_F(CaptionTest, TheBottomRightCornerResizesTheFramelessWindow) {
  auto app = launch();
  const auto window = start(app);
  const auto before = display().geometry(window);
  ASSERT_TRUE(before);
  const int x = before->x + before->width - 2, y = before->y + before->height - 2;
  ASSERT_TRUE(display().move_pointer(x, y));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(display().press_button());
  for (int step = 1; step <= 10; ++step) {
    ASSERT_TRUE(display().move_pointer(x - 10 * step, y - 8 * step));
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(display().release_button());
  std::optional<e2e::Rect> after;
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        after = display().geometry(window);
        return after && after->width <= before->width - 50 && after->height <= before->height - 40;
      },
      10s))
      << *before << " → " << (after ? *after : e2e::Rect{});
  // The top-left corner stays where it was.
  EXPECT_EQ(after->x, before->x);
  EXPECT_EQ(after->y, before->y);
}

// A screen of the size a test needs.
template <int Width, int Height>
class CaptionScreenTest : public CaptionTest {
 protected:
  e2e::SessionOptions session_options() const override {
    auto options = CaptionTest::session_options();
    options.screen_width = Width;
    options.screen_height = Height;
    return options;
  }
};

// A screen large enough for the window at twice the scale.
using CaptionScaleTest = CaptionScreenTest<3000, 2000>;
// A screen no taller than the window's first size, a laptop's.
using CaptionSmallScreenTest = CaptionScreenTest<1366, 720>;

TEST_F(CaptionScaleTest, AtDoubleScaleTheTitleBarAndStripMeetWithoutGap) {
  auto app = launch({}, e2e::scale_environment(2));
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window) << app.stderr_text();
  ASSERT_TRUE(site_was_asked("/"));
  const auto geometry = display().geometry(*window);
  ASSERT_TRUE(geometry);
  const int width = geometry->width, strip = width - 3 * 92;
  // Both rows of the 2-pixel bottom line run unbroken from the title bar into the strip.
  EXPECT_EQ(hex(wait_pixel(*window, width - 10, 71, kLine)), hex(kLine));
  EXPECT_EQ(hex(wait_pixel(*window, strip - 1, 71, kLine)), hex(kLine));
  // The title bar's page may still be settling (its status arrives as it starts): wait for the
  // rows to be whole, then check them.
  const auto rows_whole = [&](const e2e::Image& image) {
    for (const int y : {70, 71}) {
      for (int x = 0; x < std::min(width, image.width); ++x) {
        if (image.at(x, y) != kLine) return false;
      }
    }
    return true;
  };
  e2e::wait_until(
      [&] {
        auto seen = display().screenshot(*window);
        return seen && rows_whole(*seen);
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  auto shot = display().screenshot(*window);
  ASSERT_TRUE(shot);
  shot->save_png(session().folder() / "scale-2.png");
  for (const int y : {70, 71}) {
    for (int x = 0; x < std::min(width, shot->width); ++x) {
      ASSERT_EQ(hex(shot->at(x, y)), hex(kLine)) << x << "," << y;
    }
  }
  // The 20-pixel glyph em box of the maximise button starts 36 pixels into it, 26 from the top.
  EXPECT_EQ(hex(shot->at(strip + 92 + 36, 26)), hex(kGlyph));
}

}  // namespace

// The first start fits the window on the screen: its title bar and caption buttons are on it.
TEST_F(CaptionSmallScreenTest, TheFirstWindowFitsTheScreenWithItsTitleBarOnIt) {
  auto app = launch();
  const auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window) << app.stderr_text();
  ASSERT_TRUE(site_was_asked("/"));
  const auto geometry = display().geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_GE(geometry->y, 0) << *geometry;
  EXPECT_GE(geometry->x, 0) << *geometry;
  EXPECT_LE(geometry->y + geometry->height, 720) << *geometry;
  EXPECT_LE(geometry->x + geometry->width, 1366) << *geometry;
}
