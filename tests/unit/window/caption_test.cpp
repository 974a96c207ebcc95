/*
 * Tests the caption strip in two layers: first the free functions that turn scale, points, pointer
 * state and window state into metrics, commands and drawings, then the strip installed as an
 * overlay on a fake window. The state tests pass one Interaction through on_move, on_press and
 * on_release, so each call works on what the earlier ones left in it. The strip tests send pointer
 * input to the overlay or fire window events, then read back bounds, paint commands and window
 * flags. Full screen is a global flag, so the fixture resets it when it is destroyed.
 */
#include "window/caption.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/settings.h"
#include "fake_shell.h"

namespace {

using namespace vesperia::caption;
using shell::Color;
using shell::PhysicalRect;
using Kind = shell::PointerEvent::Kind;

// The expected colours are spelled out as literals, so a change to the palette has to be made here
// as well.
constexpr Color kGlyph{0xF1, 0xEE, 0xF6, 255};
constexpr Color kDimGlyph{0x93, 0x8B, 0xA8, 255};
constexpr Color kWhite{0xFF, 0xFF, 0xFF, 255};
constexpr Color kHover{0x2F, 0x24, 0x40, 255};
constexpr Color kPressed{0x3D, 0x31, 0x50, 255};
constexpr Color kCloseHover{0xC4, 0x2B, 0x1C, 255};
constexpr Color kClosePressed{0xA5, 0x24, 0x17, 255};

TEST(CaptionMetrics, FollowTheScaleAndTreatLowDpiAsNinetySix) {
  struct Case {
    double dpi;
    Metrics expected;
  };
  // At 120 DPI the scale is 1.25: 46 gives 57.5 and rounds to 58, 36 gives 45, and 10 gives 12.5
  // and rounds to 13. The line thickness rounds down instead: 1.5 at 144 DPI stays 1. Below 96 DPI
  // the scale member itself is raised to 1.
  const Case cases[] = {
      {96, {1.0, 46, 36, 10, 1}},  {120, {1.25, 58, 45, 13, 1}},  {144, {1.5, 69, 54, 15, 1}},
      {192, {2.0, 92, 72, 20, 2}}, {288, {3.0, 138, 108, 30, 3}}, {72, {1.0, 46, 36, 10, 1}},
      {0, {1.0, 46, 36, 10, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(metrics(c.dpi / 96), c.expected);
  }
  // Comparisons with NaN are false, so a plain "less than 1" test would let it through. The result
  // has to hold a real 1, because a stored NaN would not even compare equal to itself.
  EXPECT_EQ(metrics(std::numeric_limits<double>::quiet_NaN()), metrics(1));
}

TEST(CaptionHit, MapsPointsToButtonsUpToTheStripEdges) {
  const vesperia::frame::CaptionRect strip{{1142, 0, 138, 36}, 46};
  struct Case {
    std::int64_t x, y;
    std::optional<Button> expected;
  };
  // Each button covers 46 pixels from x = 1142: 1187 is offset 45 and still the first, 1188 is
  // offset 46 and the second, 1234 is offset 92 and the third. The right and bottom edges, 1280
  // and 36, are already outside.
  const Case cases[] = {
      {1141, 0, std::nullopt},     {1142, 0, Button::Minimize},  {1187, 35, Button::Minimize},
      {1188, 0, Button::Maximize}, {1233, 20, Button::Maximize}, {1234, 20, Button::Close},
      {1279, 35, Button::Close},   {1280, 0, std::nullopt},      {1200, 36, std::nullopt},
      {1200, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(button_at(strip, c.x, c.y), c.expected);
  }
}

TEST(CaptionState, PressOnOneButtonAndReleaseOnAnotherDoesNothing) {
  Interaction state;
  EXPECT_TRUE(on_move(state, Button::Maximize).track_leave);
  EXPECT_TRUE(on_press(state, Button::Maximize).repaint);
  const auto moved = on_move(state, Button::Close);
  EXPECT_TRUE(moved.repaint);
  EXPECT_FALSE(moved.track_leave);  // asked once, on entering
  const auto released = on_release(state, Button::Close, false);
  EXPECT_FALSE(released.command);
  EXPECT_TRUE(released.repaint);
  // The press is cleared but the hover on Close stays, so the button under the pointer keeps its
  // highlight after the cancelled click.
  EXPECT_EQ(state, (Interaction{std::nullopt, Button::Close, true}));
}

TEST(CaptionState, AClickActsOnReleaseByTheWindowsState) {
  struct Case {
    Button button;
    bool maximized;
    Command command;
  };
  const Case cases[] = {
      {Button::Minimize, false, Command::Minimize},
      {Button::Maximize, false, Command::Maximize},
      {Button::Maximize, true, Command::Restore},
      {Button::Close, true, Command::Close},
  };
  for (const auto& c : cases) {
    Interaction state;
    on_move(state, c.button);
    EXPECT_FALSE(on_press(state, c.button).command);
    // The maximised flag is passed in at release, so the same press on the middle button becomes
    // Maximize or Restore depending on the window at that moment.
    EXPECT_EQ(on_release(state, c.button, c.maximized).command, c.command);
    EXPECT_FALSE(state.pressed);
  }
}

TEST(CaptionState, ADoubleClickIsTwoClicks) {
  Interaction state;
  int clicks = 0;
  // Both rounds share one state and neither starts with a move: a press and release on the same
  // button is enough, and the first click must leave nothing that blocks the second.
  for (int i = 0; i < 2; ++i) {
    on_press(state, Button::Minimize);
    if (on_release(state, Button::Minimize, false).command == Command::Minimize) ++clicks;
  }
  EXPECT_EQ(clicks, 2);
}

TEST(CaptionState, LeavingForgetsEverythingAndOffButtonInputIsNotHandled) {
  Interaction state;
  on_move(state, Button::Close);
  on_press(state, Button::Close);
  EXPECT_TRUE(on_leave(state).repaint);
  EXPECT_EQ(state, Interaction{});
  // Released after coming back: the press was forgotten.
  on_move(state, Button::Close);
  EXPECT_FALSE(on_release(state, Button::Close, false).command);

  // An empty button stands for a point outside all three, which is also what button_at returns
  // there.
  EXPECT_FALSE(on_move(state, std::nullopt).handled);
  EXPECT_FALSE(on_press(state, std::nullopt).handled);
  EXPECT_FALSE(on_release(state, std::nullopt, false).handled);
  EXPECT_TRUE(on_secondary(Button::Close).handled);  // no window menu on a button
  EXPECT_FALSE(on_secondary(std::nullopt).handled);
}

TEST(CaptionLook, FillsAndGlyphColoursByStateAndForeground) {
  struct Case {
    const char* name;
    Button button;
    Interaction state;
    bool foreground;
    std::optional<Color> fill;
    Color glyph;
  };
  // The state lists the pressed button, then the hovered one. An inactive window dims a glyph only
  // while its button is idle; hovering restores the full colour. A pressed button keeps its
  // pressed fill even when the pointer is over another, as in "close pressed", where the hover is
  // on Minimize.
  const Case cases[] = {
      {"idle", Button::Minimize, {}, true, std::nullopt, kGlyph},
      {"idle, inactive window", Button::Maximize, {}, false, std::nullopt, kDimGlyph},
      {"idle close, inactive", Button::Close, {}, false, std::nullopt, kDimGlyph},
      {"hovered", Button::Minimize, {std::nullopt, Button::Minimize, true}, true, kHover, kGlyph},
      {"hovered, inactive",
       Button::Maximize,
       {std::nullopt, Button::Maximize, true},
       false,
       kHover,
       kGlyph},
      {"pressed wins",
       Button::Maximize,
       {Button::Maximize, Button::Maximize, true},
       true,
       kPressed,
       kGlyph},
      {"close hovered",
       Button::Close,
       {std::nullopt, Button::Close, true},
       false,
       kCloseHover,
       kWhite},
      {"close pressed",
       Button::Close,
       {Button::Close, Button::Minimize, true},
       true,
       kClosePressed,
       kWhite},
      {"other pressed",
       Button::Minimize,
       {Button::Close, Button::Close, true},
       true,
       std::nullopt,
       kGlyph},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seen = look(c.button, c.state, c.foreground, false);
    EXPECT_EQ(seen.fill, c.fill);
    EXPECT_EQ(seen.glyph, c.glyph);
  }
}

TEST(CaptionLook, TheMiddleGlyphShowsRestoreWhileMaximised) {
  const Interaction idle;
  // The outer buttons are asked with the window maximised too, to show that only the middle glyph
  // reacts to it.
  EXPECT_EQ(look(Button::Minimize, idle, true, true).shape, Glyph::Minimize);
  EXPECT_EQ(look(Button::Maximize, idle, true, false).shape, Glyph::Maximize);
  EXPECT_EQ(look(Button::Maximize, idle, true, true).shape, Glyph::Restore);
  EXPECT_EQ(look(Button::Close, idle, true, true).shape, Glyph::Close);
  // The enumerators carry fixed numeric values, so renumbering them fails here even if the names
  // stay the same.
  EXPECT_EQ(static_cast<int>(Glyph::Restore), 0xE923);
  EXPECT_EQ(static_cast<int>(Glyph::Close), 0xE8BB);
}

// Every point a drawing command touches, as the bounding box of the command.
struct Box {
  double left, top, right, bottom;
};
// Accepts filled rectangles and stroked paths; std::get throws for any other kind of command,
// which fails the test.
Box bounds_of(const shell::DrawCommand& command) {
  if (const auto* fill = std::get_if<shell::FillRect>(&command)) {
    return {fill->x, fill->y, fill->x + fill->width, fill->y + fill->height};
  }
  const auto& path = std::get<shell::StrokePath>(command);
  // The box starts inside out, so the first point replaces all four sides.
  Box box{1e9, 1e9, -1e9, -1e9};
  for (const auto& p : path.points) {
    // Half the stroke width is added on each side so the box covers the ink and not just the
    // centre line: a point at x = 10 with width 2 spans 9 to 11.
    box = {std::min(box.left, p.x - path.width / 2), std::min(box.top, p.y - path.width / 2),
           std::max(box.right, p.x + path.width / 2), std::max(box.bottom, p.y + path.width / 2)};
  }
  return box;
}

TEST(CaptionPaint, GlyphsSitCentredInTheirEmBoxAndTheLineAtTheBottom) {
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    const auto m = metrics(scale);
    const std::uint32_t width = 3 * m.button_width;
    // Hovering Close gives the drawing one button fill to check, at a known place, besides the
    // glyphs.
    const Interaction hovered_close{std::nullopt, Button::Close, true};
    const auto drawing = paint_strip(m, width, hovered_close, true, true);
    // Stops the test here if the drawing is too short, since front() and back() need a non-empty
    // one.
    ASSERT_GE(drawing.size(), 3u);
    EXPECT_EQ(std::get<shell::FillRect>(drawing.front()),
              (shell::FillRect{0,
                               0,
                               static_cast<double>(width),
                               static_cast<double>(m.height),
                               {0x14, 0x0B, 0x1E, 255}}));
    // The line comes last because a button fill has the full strip height and would cover a line
    // painted before it. At scale 1 it starts at y = 35.
    EXPECT_EQ(std::get<shell::FillRect>(drawing.back()),
              (shell::FillRect{0,
                               static_cast<double>(m.height - m.line),
                               static_cast<double>(width),
                               static_cast<double>(m.line),
                               {0x25, 0x1B, 0x31, 255}}));
    // Everything between is a button fill or a glyph inside its button's em box.
    for (std::size_t i = 1; i + 1 < drawing.size(); ++i) {
      const auto box = bounds_of(drawing[i]);
      // Glyphs may contain filled bars too, so the full height is what marks a button fill.
      if (const auto* fill = std::get_if<shell::FillRect>(&drawing[i]);
          fill && fill->height == m.height) {
        EXPECT_EQ(fill->x, 2.0 * m.button_width);
        EXPECT_EQ(fill->color, kCloseHover);
        continue;
      }
      // The glyph's left edge tells which button it belongs to. At scale 1 a left edge of 64 gives
      // 64 / 46, so button 1; its em box then runs from 46 + 18 = 64 to 74, and from 13 to 23
      // vertically.
      const double button = std::floor(box.left / m.button_width);
      const double em_left = button * m.button_width + std::floor((m.button_width - m.em) / 2.0);
      const double em_top = std::floor((m.height - m.em) / 2.0);
      EXPECT_GE(box.left, em_left);
      EXPECT_LE(box.right, em_left + m.em);
      EXPECT_GE(box.top, em_top);
      EXPECT_LE(box.bottom, em_top + m.em);
    }
  }
}

// The main window with the strip installed, laid out at 1280 × 800.
struct StripWindow {
  fake::FakeApp app;
  std::shared_ptr<fake::FakeWindow> window;
  std::shared_ptr<fake::FakeOverlay> strip;

  explicit StripWindow(bool close_to_tray = true) {
    vesperia::settings::Settings settings;
    settings.close_to_tray = close_to_tray;
    // Both states are registered before the window exists, so they are in place for the caption
    // and the event handler set up below.
    app.states().manage(std::make_shared<vesperia::settings::SettingsState>(settings));
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    window = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    window->focused = true;
    EXPECT_TRUE(install_caption(app, *window));
    (void)window->on_event([this](const shell::WindowEvent& e, shell::WindowEventContext& c) {
      // The handler keeps a pointer to this fixture, so a StripWindow must stay where it was
      // built.
      vesperia::frame::on_window_event(app, e, c);
    });
    strip = window->fake_overlay("caption");
    // Layout runs after the strip is installed because it is what gives the strip its bounds.
    vesperia::frame::layout(*window);
  }
  // Runs even when a failed ASSERT leaves the test early, so full screen cannot leak into the next
  // test.
  ~StripWindow() { vesperia::frame::FULLSCREEN = false; }

  // A click at the centre of a button, in the overlay's coordinates.
  void click(int index, shell::PointerButton button = shell::PointerButton::Primary) {
    // The numbers fit scale 1, where a button is 46 by 36: index 2 gives x = 115.
    const double x = 46 * index + 23, y = 18;
    strip->pointer(Kind::Enter, x, y);
    strip->pointer(Kind::Press, x, y, button);
    strip->pointer(Kind::Release, x, y, button);
  }
  // Finds the button fill under x at scale 1, or nothing if that button has none. The width test
  // skips the 138 pixel background, and the last match is kept because later commands paint over
  // earlier ones.
  std::optional<Color> fill_at(double x) const {
    std::optional<Color> found;
    for (const auto& command : strip->paint()) {
      const auto* fill = std::get_if<shell::FillRect>(&command);
      if (fill && fill->height == 36 && fill->x <= x && x < fill->x + fill->width &&
          fill->width == 46) {
        found = fill->color;
      }
    }
    return found;
  }
};

TEST(CaptionStrip, FollowsTheLayoutAndIsGoneInFullScreenOrWhenTooNarrow) {
  StripWindow main;
  ASSERT_TRUE(main.strip);
  EXPECT_TRUE(main.strip->visible);
  EXPECT_EQ(main.strip->bounds, (PhysicalRect{1142, 0, 138, 36}));

  // Layout reads scale and size from the window, so the fake's fields are changed before the event
  // is fired. Three buttons of 92 take 276 pixels, which puts the strip at 2560 - 276 = 2284.
  main.window->scale = 2;
  main.window->size = {2560, 1600};
  main.window->fire({shell::WindowEvent::ScaleFactorChanged{2}});
  EXPECT_EQ(main.strip->bounds, (PhysicalRect{2284, 0, 276, 72}));

  vesperia::frame::on_fullscreen(main.app, true);
  EXPECT_FALSE(main.strip->visible);
  EXPECT_TRUE(main.strip->paint().empty());
  vesperia::frame::on_fullscreen(main.app, false);
  EXPECT_TRUE(main.strip->visible);

  // One pixel less than the 276 that three buttons need at scale 2.
  main.window->size = {275, 1600};
  main.window->fire({shell::WindowEvent::Resized{{275, 1600}}});
  EXPECT_FALSE(main.strip->visible);
  main.click(0);  // input arriving anyway does nothing
  EXPECT_FALSE(main.window->minimized);
}

TEST(CaptionStrip, ClicksGoThroughTheWindowsOwnPaths) {
  StripWindow main;
  main.click(1);
  EXPECT_TRUE(main.window->maximized);
  main.click(1);
  EXPECT_FALSE(main.window->maximized);

  // Aimed at Close and Minimize, whose effects would show in the two checks below if these pointer
  // buttons counted as clicks.
  main.click(2, shell::PointerButton::Secondary);
  main.click(0, shell::PointerButton::Middle);
  EXPECT_EQ(main.window->close_requests, 0);
  EXPECT_FALSE(main.window->minimized);

  main.click(0);
  EXPECT_TRUE(main.window->minimized);
}

TEST(CaptionStrip, CloseIsAnOrdinaryCloseRequest) {
  {
    StripWindow main(true);
    main.click(2);
    EXPECT_EQ(main.window->close_requests, 1);
    EXPECT_FALSE(main.window->closed);  // hidden to the tray instead
    EXPECT_FALSE(main.window->visible);
    EXPECT_FALSE(main.app.exit_code);
  }
  // With the tray setting off, the same click ends the application.
  StripWindow main(false);
  main.click(2);
  EXPECT_EQ(main.app.exit_code, 0);
}

TEST(CaptionStrip, PaintsWhatThePointerAndTheWindowStateSay) {
  StripWindow main;
  // x = 100 lies in the third button, which covers 92 to 137.
  main.strip->pointer(Kind::Enter, 100, 5);
  EXPECT_EQ(main.fill_at(100), kCloseHover);
  main.strip->pointer(Kind::Press, 100, 5);
  EXPECT_EQ(main.fill_at(100), kClosePressed);
  // Dragged out of the strip: the press is cancelled and the release outside does nothing.
  main.strip->pointer(Kind::Motion, 100, 60);
  EXPECT_EQ(main.fill_at(100), std::nullopt);
  main.strip->pointer(Kind::Release, 100, 60);
  EXPECT_EQ(main.window->close_requests, 0);

  // Earlier input has already asked for repaints, so only the growth from here on counts.
  const int before = main.strip->paints_requested;
  main.window->focused = false;
  main.window->fire({shell::WindowEvent::Focused{false}});
  EXPECT_GT(main.strip->paints_requested, before);
  // The pointer has left the strip, so every button is idle and takes the dimmed colour; a hovered
  // one would keep the full colour.
  for (const auto& command : main.strip->paint()) {
    if (const auto* stroke = std::get_if<shell::StrokePath>(&command)) {
      EXPECT_EQ(stroke->color, kDimGlyph);
    }
  }
}

}  // namespace
