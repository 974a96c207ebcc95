// The caption buttons as push buttons for assistive technology and the keyboard, and the
// keyboard's way between the site, the title bar page and the caption buttons.
#include "window/focus.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fake_shell.h"
#include "window/caption.h"
#include "window/frame.h"

namespace {

using shell::FocusExit;
using shell::OverlayControl;
using shell::PhysicalRect;
using namespace vesperia;

constexpr shell::Color kRing{0x48, 0xD7, 0xFF, 255};

// The main window as start-up leaves it: both web views, the caption strip, F6 taken.
struct MainWindow {
  fake::FakeApp app;
  std::shared_ptr<fake::FakeWindow> window;
  std::shared_ptr<fake::FakeWebView> titlebar, site;
  std::shared_ptr<fake::FakeOverlay> strip;

  explicit MainWindow(bool with_titlebar = true, bool close_to_tray = true) {
    settings::Settings stored;
    stored.close_to_tray = close_to_tray;
    app.states().manage(std::make_shared<settings::SettingsState>(stored));
    app.states().manage(std::make_shared<frame::FrameState>());
    window =
        std::static_pointer_cast<fake::FakeWindow>(*app.create_window(frame::main_window_config()));
    window->focused = true;
    EXPECT_TRUE(caption::install_caption(
        app, *window, [this](FocusExit exit) { focus::on_caption_exit(app, exit); }));
    (void)window->on_event([this](const shell::WindowEvent& e, shell::WindowEventContext& c) {
      frame::on_window_event(app, e, c);
    });
    if (with_titlebar) (void)window->add_webview(fake::view_config("titlebar"), {});
    (void)window->add_webview(fake::view_config("site"), {});
    titlebar = window->view("titlebar");
    site = window->view("site");
    strip = window->fake_overlay("caption");
    focus::install(app, *window);
    frame::layout(*window);
  }
  ~MainWindow() { frame::FULLSCREEN = false; }

  // Where the keyboard is, as the platform would say after each move.
  void keyboard_on(const std::string& where) {
    if (titlebar) titlebar->focused = where == "titlebar";
    site->focused = where == "site";
    if (where != "caption") strip->focused.reset();
  }
  std::string last_titlebar_script() const {
    return titlebar && !titlebar->scripts.empty() ? titlebar->scripts.back() : "";
  }
  bool ring_painted() const {
    for (const auto& command : strip->paint()) {
      const auto* fill = std::get_if<shell::FillRect>(&command);
      if (fill && fill->color == kRing) return true;
    }
    return false;
  }
};

TEST(CaptionControls, AreTheThreeButtonsByNameWhereTheyArePainted) {
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    const auto m = caption::metrics(scale);
    const auto w = m.button_width, h = m.height;
    const std::int32_t x1 = static_cast<std::int32_t>(w), x2 = static_cast<std::int32_t>(2 * w);
    EXPECT_EQ(caption::controls(m, false),
              (std::vector<OverlayControl>{{"Minimizar", PhysicalRect{0, 0, w, h}},
                                           {"Maximizar", PhysicalRect{x1, 0, w, h}},
                                           {"Cerrar", PhysicalRect{x2, 0, w, h}}}));
    EXPECT_EQ(caption::controls(m, true)[1].name, "Restaurar");
  }
}

TEST(CaptionControls, FollowTheWindowAndAreGoneWithTheStrip) {
  MainWindow main;
  EXPECT_EQ(main.strip->controls().size(), 3u);
  EXPECT_EQ(main.strip->controls()[1].name, "Maximizar");
  main.window->maximized = true;
  EXPECT_EQ(main.strip->controls()[1].name, "Restaurar");
  frame::on_fullscreen(main.app, true);
  EXPECT_TRUE(main.strip->controls().empty());
}

TEST(CaptionControls, PressingOneIsAClickWithTheTrayRules) {
  {
    MainWindow main;
    main.strip->config.on_activate(1);
    EXPECT_TRUE(main.window->maximized);
    main.strip->config.on_activate(1);
    EXPECT_FALSE(main.window->maximized);
    main.strip->config.on_activate(0);
    EXPECT_TRUE(main.window->minimized);
    main.strip->config.on_activate(2);  // close to the tray: hidden, still running
    EXPECT_EQ(main.window->close_requests, 1);
    EXPECT_FALSE(main.window->visible);
    EXPECT_FALSE(main.app.exit_code);
  }
  MainWindow main(true, false);
  main.strip->config.on_activate(2);
  EXPECT_EQ(main.app.exit_code, 0);
}

TEST(CaptionControls, TheFocusedButtonAloneShowsTheRing) {
  MainWindow main;
  EXPECT_FALSE(main.ring_painted());
  ASSERT_TRUE(caption::focus_button(*main.window, caption::Button::Close));
  EXPECT_TRUE(caption::has_focus(*main.window));
  // The ring: four bars in the title bar's focus colour, 2 px wide and 2 px inside the button.
  std::vector<shell::FillRect> ring;
  for (const auto& command : main.strip->paint()) {
    const auto* fill = std::get_if<shell::FillRect>(&command);
    if (fill && fill->color == kRing) ring.push_back(*fill);
  }
  ASSERT_EQ(ring.size(), 4u);
  for (const auto& bar : ring) {
    EXPECT_GE(bar.x, 92 + 2);
    EXPECT_LE(bar.x + bar.width, 138 - 2);
    EXPECT_GE(bar.y, 2);
    EXPECT_LE(bar.y + bar.height, 36 - 2);
    EXPECT_EQ(std::min(bar.width, bar.height), 2);
  }
  main.strip->config.on_focus(std::nullopt);
  EXPECT_FALSE(main.ring_painted());
}

TEST(FocusCycle, F6GoesBetweenTheSiteAndTheTitleBar) {
  MainWindow main;
  main.keyboard_on("site");
  ASSERT_TRUE(main.window->press_focus_cycle());
  EXPECT_TRUE(main.titlebar->focused);
  EXPECT_NE(main.last_titlebar_script().find("focusButton(\"first\")"), std::string::npos);

  // From the title bar page or from the caption buttons, back to the site; Shift+F6 alike.
  for (const std::string where : {"titlebar", "caption"}) {
    SCOPED_TRACE(where);
    main.keyboard_on(where);
    if (where == "caption") main.strip->focused = 0;
    main.site->focused = false;
    ASSERT_TRUE(main.window->press_focus_cycle(true));
    EXPECT_TRUE(main.site->focused);
  }
}

// The title bar is hidden while a page element is full screen: the keyboard stays on the page,
// where Escape ends full screen.
TEST(FocusCycle, F6LeavesTheKeyboardOnThePageInFullScreen) {
  for (const bool with_titlebar : {true, false}) {
    SCOPED_TRACE(with_titlebar);
    MainWindow main(with_titlebar);
    frame::on_fullscreen(main.app, true);
    main.keyboard_on("site");
    const auto scripts = main.titlebar ? main.titlebar->scripts.size() : 0;
    ASSERT_TRUE(main.window->press_focus_cycle());
    EXPECT_TRUE(main.site->focused);
    if (main.titlebar) {
      EXPECT_FALSE(main.titlebar->focused);
      EXPECT_EQ(main.titlebar->scripts.size(), scripts);
    }
    EXPECT_EQ(main.strip->focused, std::nullopt);
  }
}

TEST(FocusCycle, BeforeTheTitleBarPageExistsF6GoesToTheCaptionButtons) {
  MainWindow main(false);
  main.keyboard_on("site");
  ASSERT_TRUE(main.window->press_focus_cycle());
  EXPECT_EQ(main.strip->focused, 0u);
}

TEST(FocusCycle, TabGoesRoundThePageAndTheCaptionButtonsAndEscapeLeaves) {
  MainWindow main;
  main.keyboard_on("titlebar");
  // Tab past the page's last button: the first caption button; Shift+Tab before its first: the
  // last caption button.
  EXPECT_TRUE(focus::on_titlebar_key(main.app, "keyboard-next"));
  EXPECT_EQ(main.strip->focused, 0u);
  EXPECT_TRUE(focus::on_titlebar_key(main.app, "keyboard-previous"));
  EXPECT_EQ(main.strip->focused, 2u);

  // Out of the caption buttons: forward to the page's first button, back to its last, Escape to
  // the site.
  struct Case {
    FocusExit exit;
    std::string script;
  };
  for (const auto& c : {Case{FocusExit::Forward, "focusButton(\"first\")"},
                        Case{FocusExit::Backward, "focusButton(\"last\")"}}) {
    main.keyboard_on("caption");
    main.strip->config.on_focus_exit(c.exit);
    EXPECT_TRUE(main.titlebar->focused);
    EXPECT_NE(main.last_titlebar_script().find(c.script), std::string::npos) << c.script;
  }
  main.keyboard_on("caption");
  main.strip->config.on_focus_exit(FocusExit::Cancel);
  EXPECT_TRUE(main.site->focused);

  main.keyboard_on("titlebar");
  EXPECT_TRUE(focus::on_titlebar_key(main.app, "keyboard-leave"));
  EXPECT_TRUE(main.site->focused);
  // Other actions are not the keyboard's; no site navigation came from these.
  EXPECT_FALSE(focus::on_titlebar_key(main.app, "help"));
  EXPECT_TRUE(main.site->navigations.empty());
}

}  // namespace
