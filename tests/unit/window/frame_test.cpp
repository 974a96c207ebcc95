/*
 * Checks how the main window's frame places its title bar, site and caption strip, and how it
 * handles full screen, hiding, the tray, history and the user agent. Most tests set size, scale or
 * failure flags on the fakes, then call a frame function or fire a window event, and read back
 * bounds, visibility or the scripts sent to the title bar. Frame and settings state live in the
 * app and are registered before the window is created, while full screen is a global flag that the
 * fixture clears on destruction.
 */
#include "window/frame.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fake_shell.h"
#include "window/caption.h"

namespace {

using fake::FakeApp;
using shell::PhysicalRect;
using shell::WindowEvent;

// A main window with both web views, as start-up leaves it, at the given size and scale.
struct MainWindow {
  FakeApp app;
  std::shared_ptr<fake::FakeWindow> window;
  std::shared_ptr<fake::FakeWebView> titlebar, site;

  // Does not run layout, so the views keep the fakes' initial bounds until a test calls a frame
  // function or fires an event. No caption strip is installed either; tests that need one add it.
  MainWindow(std::uint32_t width, std::uint32_t height, double scale) {
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    app.states().manage(std::make_shared<vesperia::settings::SettingsState>());
    // Set on the app before the window is created, as nothing passes the scale to the window
    // afterwards.
    app.scale = scale;
    window = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    window->size = {width, height};
    (void)window->add_webview(fake::view_config("titlebar"), {});
    (void)window->add_webview(fake::view_config("site"), {});
    titlebar = window->view("titlebar");
    site = window->view("site");
    (void)window->on_event([this](const WindowEvent& e, shell::WindowEventContext& c) {
      // Captures this, so the fixture must not be moved or copied once built.
      vesperia::frame::on_window_event(app, e, c);
    });
  }
  // Clears the global even after a failed ASSERT, so a test that ends in full screen cannot affect
  // the next one.
  ~MainWindow() { vesperia::frame::FULLSCREEN = false; }
};

TEST(Layout, PlacesBothViewsForSizeAndScale) {
  struct Case {
    std::uint32_t width, height;
    double scale;
    PhysicalRect titlebar, site;
    bool titlebar_visible;
  };
  // The title bar leaves room for three buttons even though no strip is installed here: 1280 - 3 ×
  // 46 = 1142. Each button is rounded before it is multiplied, so at 1.25 the room is 3 × 58 = 174
  // and the width 1600 - 174 = 1426. In the last case the site's height, 30 - 36, is held at 0 as
  // well.
  const Case cases[] = {
      {1280, 800, 1.0, {0, 0, 1142, 36}, {0, 36, 1280, 764}, true},
      {1500, 1000, 1.5, {0, 0, 1293, 54}, {0, 54, 1500, 946}, true},
      {2560, 1600, 2.0, {0, 0, 2284, 72}, {0, 72, 2560, 1528}, true},
      // 46 × 1.25 = 57.5 rounds away from zero to 58; 36 × 1.25 = 45.
      {1600, 1000, 1.25, {0, 0, 1426, 45}, {0, 45, 1600, 955}, true},
      // Narrower than the three buttons: no negative width.
      {100, 30, 1.0, {0, 0, 0, 36}, {0, 36, 100, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                 std::to_string(c.scale));
    MainWindow main(c.width, c.height, c.scale);
    vesperia::frame::layout(*main.window);
    EXPECT_EQ(main.titlebar->bounds, c.titlebar);
    EXPECT_EQ(main.site->bounds, c.site);
    EXPECT_EQ(main.titlebar->visible, c.titlebar_visible);
  }
}

TEST(Layout, LeavesBoundsAloneWhenSizeIsZeroOrUnreadable) {
  MainWindow main(1280, 800, 1.0);
  // Taken before any layout, so even a single write to the bounds would show.
  const PhysicalRect untouched = main.site->bounds;
  main.window->size = {0, 0};
  vesperia::frame::layout(*main.window);
  EXPECT_EQ(main.site->bounds, untouched);
  // The size is valid again, leaving the failed read as the only reason to skip the layout.
  main.window->size = {1280, 800};
  main.window->fail_size = true;
  vesperia::frame::layout(*main.window);
  EXPECT_EQ(main.site->bounds, untouched);
}

TEST(Layout, PlacesAndRepaintsTheCaptionStrip) {
  MainWindow main(1500, 1000, 1.5);
  ASSERT_TRUE(vesperia::caption::install_caption(main.app, *main.window));
  auto strip = main.window->fake_overlay("caption");
  ASSERT_TRUE(strip);
  // Installing the strip may already have asked for a repaint, so the count is compared and not
  // expected to start at zero.
  const int paints = strip->paints_requested;
  vesperia::frame::layout(*main.window);
  // At 1.5 a button is 69 wide, so the strip takes 207 pixels and starts at 1500 - 207 = 1293.
  EXPECT_EQ(strip->bounds, (PhysicalRect{1293, 0, 207, 54}));
  EXPECT_TRUE(strip->visible);
  EXPECT_GT(strip->paints_requested, paints);
  // The title bar ends where the strip begins; the site starts below both.
  EXPECT_EQ(main.titlebar->bounds.width, static_cast<std::uint32_t>(strip->bounds.x));
  EXPECT_EQ(main.site->bounds.y, static_cast<std::int32_t>(strip->bounds.height));
}

TEST(CaptionRect, FollowsScaleAndVanishesWhenItCannotFit) {
  MainWindow main(1500, 1000, 1.5);
  auto rect = vesperia::frame::caption_rect(*main.window);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->rect, (PhysicalRect{1293, 0, 207, 54}));
  EXPECT_EQ(rect->button_width, 69u);

  main.window->scale = 0.5;  // below 97 DPI counts as 96
  rect = vesperia::frame::caption_rect(*main.window);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->button_width, 46u);

  // One pixel short of the 138 that three buttons need at the scale of 1 used here.
  main.window->size = {137, 800};
  EXPECT_FALSE(vesperia::frame::caption_rect(*main.window));
  // Wide enough again, so the missing rectangle below can only come from the minimised state.
  main.window->size = {1280, 800};
  main.window->minimized = true;
  EXPECT_FALSE(vesperia::frame::caption_rect(*main.window));
}

TEST(FullScreen, SiteTakesTheWindowAndLeavingRestoresTheStrip) {
  MainWindow main(1280, 800, 1.0);
  vesperia::frame::layout(*main.window);
  (void)main.site->on_fullscreen_changed(
      [&](bool on) { vesperia::frame::on_fullscreen(main.app, on); });

  main.window->size = {1920, 1080};  // the window manager makes the window cover the screen
  // Runs the callback registered above, which lays out at the window's current size; that is why
  // the size is changed first, here and when leaving.
  main.site->change_fullscreen(true);
  EXPECT_TRUE(main.window->fullscreen);
  EXPECT_FALSE(main.titlebar->visible);
  EXPECT_EQ(main.site->bounds, (PhysicalRect{0, 0, 1920, 1080}));
  EXPECT_FALSE(vesperia::frame::caption_rect(*main.window));

  main.window->size = {1280, 800};
  main.site->change_fullscreen(false);
  EXPECT_FALSE(main.window->fullscreen);
  EXPECT_TRUE(main.titlebar->visible);
  EXPECT_EQ(main.titlebar->bounds, (PhysicalRect{0, 0, 1142, 36}));
  EXPECT_EQ(main.site->bounds, (PhysicalRect{0, 36, 1280, 764}));
}

TEST(RevealMain, UnminimisesShowsAndFocusesTheSite) {
  MainWindow main(1280, 800, 1.0);
  vesperia::frame::hide_main(main.app);
  EXPECT_FALSE(main.window->visible);
  EXPECT_FALSE(main.site->visible);
  EXPECT_FALSE(main.titlebar->visible);
  // Set by hand after hiding, so reveal_main has to undo both the hiding and the minimising.
  main.window->minimized = true;

  vesperia::frame::reveal_main(main.app);
  EXPECT_FALSE(main.window->minimized);
  EXPECT_TRUE(main.window->visible);
  EXPECT_TRUE(main.window->focused);
  EXPECT_TRUE(main.site->visible);
  EXPECT_TRUE(main.site->focused);
  EXPECT_TRUE(main.titlebar->visible);
  // The test never calls layout itself, so these bounds show that the frame functions place the
  // views on the way back.
  EXPECT_EQ(main.site->bounds, (PhysicalRect{0, 36, 1280, 764}));
}

// With minimise-to-tray on and a tray icon shown.
struct TrayWindow : MainWindow {
  explicit TrayWindow(bool minimize_to_tray = true, bool tray = true) : MainWindow(1280, 800, 1.0) {
    // Changes the setting inside the registered state, where the frame code will look it up.
    app.states().state<vesperia::settings::SettingsState>()->settings.minimize_to_tray =
        minimize_to_tray;
    vesperia::frame::WindowHooks hooks;
    // The tray flag is captured by value because the hook is called after this constructor has
    // returned.
    hooks.tray_icon_shown = [tray](shell::App&) { return tray; };
    vesperia::frame::connect(app, std::move(hooks));
    (void)window->show();
  }
};

TEST(RevealMain, BringsAWindowMinimisedToTheTrayBackEveryTime) {
  TrayWindow main;
  // The second round catches anything the first trip to the tray leaves behind that would block
  // another.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    (void)main.window->minimize();
    // A zero size plays the part of the desktop reporting the minimise, and this is what sends the
    // window to the tray.
    main.window->fire({WindowEvent::Resized{{0, 0}}});
    ASSERT_FALSE(main.window->visible);

    vesperia::frame::reveal_main(main.app);
    EXPECT_TRUE(main.window->visible);
    EXPECT_FALSE(main.window->minimized);
    EXPECT_TRUE(main.site->focused);
  }
}

// The app's own minimise goes to the tray without waiting for the desktop to report it.
TEST(MinimizeMain, HidesToTheTrayOnlyWithTheSettingAndATray) {
  struct Case {
    bool minimize_to_tray, tray, hidden;
  };
  // Both the setting and a visible tray icon are needed; with either one missing the window is
  // minimised normally.
  for (const auto c :
       {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.minimize_to_tray << c.tray);
    TrayWindow main(c.minimize_to_tray, c.tray);
    vesperia::frame::minimize_main(main.app);
    // Going to the tray replaces minimising: a hidden window is not minimised as well, while an
    // ordinary minimise leaves it visible and minimised.
    EXPECT_EQ(main.window->visible, !c.hidden);
    EXPECT_EQ(main.window->minimized, !c.hidden);
    vesperia::frame::reveal_main(main.app);
    EXPECT_TRUE(main.window->visible);
    EXPECT_FALSE(main.window->minimized);
  }
}

TEST(RevealMain, DoesNothingWithoutTheWindow) {
  FakeApp app;
  // This app has no window and no registered state, so the test passes if both calls simply
  // return.
  vesperia::frame::reveal_main(app);
  vesperia::frame::hide_main(app);
  SUCCEED();
}

TEST(WindowEvents, ResizeLaysOutAndFocusRendersTheTitlebar) {
  MainWindow main(1280, 800, 1.0);
  main.window->size = {1000, 700};
  main.window->fire({WindowEvent::Resized{{1000, 700}}});
  EXPECT_EQ(main.titlebar->bounds, (PhysicalRect{0, 0, 862, 36}));
  EXPECT_EQ(main.site->bounds, (PhysicalRect{0, 36, 1000, 664}));

  // One event has two effects: the frame state is updated, which snapshot reads, and the title bar
  // page gets a script carrying the new state.
  main.window->fire({WindowEvent::Focused{true}});
  EXPECT_TRUE(vesperia::frame::snapshot(main.app).active);
  ASSERT_FALSE(main.titlebar->scripts.empty());
  EXPECT_NE(main.titlebar->scripts.back().find("\"active\":true"), std::string::npos);
  main.window->fire({WindowEvent::Focused{false}});
  EXPECT_FALSE(vesperia::frame::snapshot(main.app).active);
  EXPECT_NE(main.titlebar->scripts.back().find("\"active\":false"), std::string::npos);
}

TEST(TitlebarState, SerialisesEveryMemberInOrder) {
  vesperia::frame::TitlebarState state;
  // In a default state the unset update and lunas are written as null and not left out.
  EXPECT_EQ(vesperia::frame::titlebar_state_json(state),
            R"({"canGoBack":false,"canGoForward":false,"update":null,"updating":false,)"
            R"("signedIn":false,"lunas":null,"plus":false,"unread":0,"active":false})");
  state.can_go_back = true;
  // The quotes inside the value must come out escaped, or the JSON would end the string early.
  state.update = "0.2.0 \"beta\"";
  // Larger than 32 bits can hold, so a narrower conversion on the way to the text would change the
  // digits.
  state.lunas = 1000000000000ull;
  state.unread = 999;
  state.signed_in = state.plus = true;
  EXPECT_EQ(vesperia::frame::titlebar_state_json(state),
            R"({"canGoBack":true,"canGoForward":false,"update":"0.2.0 \"beta\"","updating":false,)"
            R"("signedIn":true,"lunas":1000000000000,"plus":true,"unread":999,"active":false})");
}

TEST(History, FlagsFollowTheSiteAndRenderTheTitlebar) {
  MainWindow main(1280, 800, 1.0);
  vesperia::frame::install_history_hook(main.app, *main.site);
  // The first flag is back and the second forward; the second call below swaps them to show that
  // they are not mixed up.
  main.site->change_history(true, false);
  auto state = vesperia::frame::snapshot(main.app);
  EXPECT_TRUE(state.can_go_back);
  EXPECT_FALSE(state.can_go_forward);
  ASSERT_EQ(main.titlebar->scripts.size(), 1u);
  // rfind with position 0 returns 0 only if the script starts with this text. The script tests
  // that the page's object exists before calling render, so it does nothing in a page that has not
  // defined it yet.
  EXPECT_EQ(
      main.titlebar->scripts[0].rfind(
          "window.vesperiaTitlebar && window.vesperiaTitlebar.render({\"canGoBack\":true,", 0),
      0u);
  EXPECT_TRUE(main.titlebar->scripts[0].ends_with("});"));
  main.site->change_history(false, true);
  state = vesperia::frame::snapshot(main.app);
  EXPECT_FALSE(state.can_go_back);
  EXPECT_TRUE(state.can_go_forward);
}

TEST(History, UnreachableHistoryIsLoggedOnce) {
  // Created before the hook is installed so that the warning is captured.
  fake::LogCapture log;
  MainWindow main(1280, 800, 1.0);
  main.site->fail_history_hook = true;
  vesperia::frame::install_history_hook(main.app, *main.site);
  EXPECT_TRUE(log.contains(
      "[WARN][vesperia_desktop_lib::frame] history not followed: history unreachable"));
}

TEST(UserAgent, TokenIsAppendedOnce) {
  fake::FakeWebView view(fake::view_config("site"), "main", {});
  const auto original = view.agent;
  vesperia::frame::apply_user_agent(view);
  // The second call must find the token already there and leave the agent unchanged, or it would
  // appear twice.
  vesperia::frame::apply_user_agent(view);
  EXPECT_EQ(view.agent, original + " VESPERIA-Desktop/0.1.1");
}

TEST(UserAgent, FailureIsAWarning) {
  fake::LogCapture log;
  fake::FakeWebView view(fake::view_config("site"), "main", {});
  view.fail_user_agent = true;
  vesperia::frame::apply_user_agent(view);
  EXPECT_TRUE(log.contains(
      "[WARN][vesperia_desktop_lib::frame] user agent not changed: settings unreachable"));
}

}  // namespace
