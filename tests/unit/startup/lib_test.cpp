/*
 * Runs the application's start-up against a fake shell and checks what it leaves behind: the
 * window, its two views, the registered state and the log. Two pure decisions are tested first, on
 * argument lists and program paths alone. The other tests build a FakeApp, set its failure
 * switches or states, call setup, and then read the results back from the fake. Those switches
 * have to be set before setup runs, since setup is what meets them. The last test calls the title
 * bar's navigation handler directly, after setup has installed it.
 */
#include "startup/lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "build_config.h"
#include "fake_shell.h"
#include "window/frame.h"

namespace {

// The argument is compared as a whole and with its letter case, at any position in the list, so a
// longer string that contains it does not count.
TEST(StartedMinimized, OnlyTheExactWholeArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool minimized;
  };
  const Case cases[] = {
      {{"vesperia"}, false},
      {{"vesperia", "--minimized"}, true},
      {{"vesperia", "vesperia://x", "--minimized"}, true},
      {{"--minimized"}, true},  // the program path counts too
      {{"vesperia", "--Minimized"}, false},
      {{"vesperia", "--minimized=1"}, false},
      {{"vesperia", "x--minimized"}, false},
      {{"vesperia", "--minimized "}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesperia::started_minimized(c.args), c.minimized) << testing::PrintToString(c.args);
  }
}

// std::nullopt means that no identity of the application's own is set. It takes a path under
// target/debug or target/release, matched with letter case; an unknown program path gets the
// identity, like an installed one.
TEST(TaskbarIdentity, DefaultOnlyFromTargetDebugOrRelease) {
  using P = std::filesystem::path;
  EXPECT_EQ(vesperia::taskbar_identity(P("/src/target/debug/vesperia")), std::nullopt);
  EXPECT_EQ(vesperia::taskbar_identity(P("/src/target/release/vesperia")), std::nullopt);
  EXPECT_EQ(vesperia::taskbar_identity(P("/src/Target/debug/vesperia")), "app.vesperia.desktop");
  EXPECT_EQ(vesperia::taskbar_identity(P("/src/target/Debug/vesperia")), "app.vesperia.desktop");
  EXPECT_EQ(vesperia::taskbar_identity(P("/usr/bin/vesperia")), "app.vesperia.desktop");
  EXPECT_EQ(vesperia::taskbar_identity(std::nullopt), "app.vesperia.desktop");
}

// Start-up against the in-memory shell; the log is checked line by line.
struct Startup : testing::Test {
  // As a fixture member the capture exists before the test body starts, so it is in place when
  // setup writes its first line, and each test begins with a new one.
  fake::LogCapture log;

  // Expects success, so tests of a failing start call setup themselves. A failure here is recorded
  // without ending the test, and the lines logged so far are still returned.
  std::vector<std::string> run_setup(fake::FakeApp& app) {
    const auto result = vesperia::setup(app, vesperia::LaunchClock::now());
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    // What the log file keeps: Info and above.
    std::vector<std::string> kept;
    for (auto& line : log.lines()) {
      if (!line.starts_with("[DEBUG]")) kept.push_back(std::move(line));
    }
    return kept;
  }
};

TEST_F(Startup, OnlyTheSiteViewGetsTheBrowsersKeysAndContextMenu) {
  fake::FakeApp app;
  run_setup(app);
  auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  const auto& titlebar = main->view("titlebar")->config;
  const auto& site = main->view("site")->config;
  EXPECT_FALSE(titlebar.user_zoom || titlebar.reload_keys || titlebar.context_menu.enabled ||
               titlebar.developer_tools);
  EXPECT_TRUE(site.user_zoom && site.reload_keys && site.context_menu.enabled);
  // Developer tools follow the kind of build, so the expected value is taken from the build
  // setting and the test holds in both.
  EXPECT_EQ(site.developer_tools, !vesperia::build::kRelease);
  EXPECT_EQ(site.context_menu.open_link_label, "Abrir enlace en el navegador");
  // The menu's link entry goes through the link rules.
  ASSERT_TRUE(site.context_menu.on_open_link);
  // The file: address is dropped and the https: one is handed on, which is why a single entry is
  // expected below.
  site.context_menu.on_open_link(*main->view("site"), "file:///etc/passwd");
  site.context_menu.on_open_link(*main->view("site"), "https://example.com/a");
  EXPECT_EQ(app.opened_externally, std::vector<std::string>{"https://example.com/a"});
}

TEST_F(Startup, BuildsTheShownMainWindowWithBothViews) {
  fake::FakeApp app;
  const auto lines = run_setup(app);

  auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->config.title, "VESPERIA");
  EXPECT_FALSE(main->config.decorations);
  EXPECT_FALSE(main->config.visible);  // created hidden, then shown
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->config.centered);
  EXPECT_EQ(main->config.background, (shell::Color{20, 11, 30, 255}));
  EXPECT_EQ(main->config.inner_size.width, 1280);
  EXPECT_EQ(main->config.min_inner_size->height, 560);

  auto titlebar = main->view("titlebar");
  auto site = main->view("site");
  ASSERT_TRUE(titlebar && site);
  EXPECT_EQ(titlebar->config.url, "asset://shell.invalid/titlebar.html");
  EXPECT_EQ(site->config.url, "asset://shell.invalid/index.html");
  EXPECT_EQ(site->config.browser_args.size(), 143u);
  // Both views are given identical browser arguments, so a change for one has to reach the other
  // too.
  EXPECT_EQ(titlebar->config.browser_args, site->config.browser_args);
  EXPECT_EQ(titlebar->bounds, (shell::PhysicalRect{0, 0, 1142, 36}));
  // The site begins where the 36-pixel title bar ends, and 36 + 764 fills a height of 800. The
  // title bar is 1142 wide, which leaves the last 138 of the 1280 pixels uncovered by it.
  EXPECT_EQ(site->bounds, (shell::PhysicalRect{0, 36, 1280, 764}));
  // Just the ending is compared, since what comes before it is not this test's concern.
  EXPECT_TRUE(site->agent.ends_with(" VESPERIA-Desktop/0.1.1"));
  EXPECT_TRUE(site->focused);

  // Stops the test on a wrong count, because the lines below are read by index. Their order is
  // part of what is checked.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[INFO][vesperia_desktop_lib] VESPERIA 0.1.1 starting");
  EXPECT_EQ(lines[1],
            "[INFO][vesperia_desktop_lib::titlebar] taskbar AppUserModelID: app.vesperia.desktop");
  // The milliseconds differ from run to run, so a pattern stands in for them; regex_match still
  // has to cover the whole line.
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex(R"(\[INFO\]\[vesperia_desktop_lib\] window shown \d+ ms after launch)")));
  // This build has no updater key.
  EXPECT_EQ(lines[3],
            "[INFO][vesperia_desktop_lib::updates] updater: no public key in app.config.json, "
            "automatic checks are off");
  EXPECT_TRUE(std::regex_match(
      lines[4], std::regex(R"(\[INFO\]\[vesperia_desktop_lib\] ready \d+ ms after launch)")));
}

TEST_F(Startup, MinimizedShowsNothingButIsReady) {
  fake::FakeApp app({"vesperia", "--minimized"});
  app.identity = std::nullopt;
  const auto lines = run_setup(app);
  auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible);
  // One line fewer than in a normal start: the window is not shown, so "window shown" is missing
  // and "ready" moves up to index 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            "[INFO][vesperia_desktop_lib::titlebar] taskbar AppUserModelID: Windows default (run "
            "from target\\)");
  EXPECT_TRUE(lines[3].starts_with("[INFO][vesperia_desktop_lib] ready "));
  // The views still exist and are laid out, ready for the window to come back.
  EXPECT_EQ(main->view("site")->bounds, (shell::PhysicalRect{0, 36, 1280, 764}));
}

// Without a tray there is no way back to a hidden window: --minimized then means minimised.
TEST_F(Startup, MinimizedWithoutATrayShowsTheWindowMinimised) {
  fake::FakeApp app({"vesperia", "--minimized"});
  app.fail_tray = true;
  const auto lines = run_setup(app);
  auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->minimized);
  EXPECT_TRUE(main->view("site")->visible);
  // The warning is looked for anywhere in the log, while "ready" must still come last: a missing
  // tray does not stop start-up.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("[WARN][vesperia_desktop_lib::tray] tray icon not shown: ");
  }));
  EXPECT_TRUE(lines.back().starts_with("[INFO][vesperia_desktop_lib] ready "));
}

// A state registered before setup must survive it. The pointers are compared to prove it is the
// same object, and the unread count of 7 shows that snapshot reads from that object.
TEST_F(Startup, RegistersStatesOnceWithoutReplacingThem) {
  fake::FakeApp app;
  auto existing = std::make_shared<vesperia::frame::FrameState>();
  existing->state.unread = 7;
  app.states().manage(existing);
  run_setup(app);
  EXPECT_EQ(app.states().state<vesperia::frame::FrameState>(), existing);
  EXPECT_EQ(vesperia::frame::snapshot(app).unread, 7u);
}

// The shell's failure comes back as setup's own result with its message unchanged.
TEST_F(Startup, AWindowThatCannotBeBuiltFailsStartUp) {
  fake::FakeApp app;
  app.fail_window_creation = true;
  const auto result = vesperia::setup(app, vesperia::LaunchClock::now());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no display");
}

}  // namespace

namespace {

// The handler gives the same answer at both stages of a navigation. The host has to match in full:
// shell.invalid.example.com begins like the allowed one and is still refused.
TEST(TitlebarView, NeverLeavesTheAssetOrigin) {
  fake::LogCapture log;
  fake::FakeApp app;
  ASSERT_TRUE(vesperia::setup(app, vesperia::LaunchClock::now()).ok());
  auto titlebar = app.fake_window("main")->view("titlebar");
  ASSERT_TRUE(titlebar && titlebar->config.on_navigation);
  // Counted after setup, so that the lines of start-up itself do not hide one written by a
  // refusal.
  const auto before = log.lines().size();
  using Stage = shell::NavigationRequest::Stage;
  for (const auto& [url, allowed] :
       std::vector<std::pair<std::string, bool>>{{"asset://shell.invalid/titlebar.html", true},
                                                 {"asset://shell.invalid/index.html", true},
                                                 {"https://vesperia.app/", false},
                                                 {"http://127.0.0.1:8710/", false},
                                                 {"about:blank", false},
                                                 {"https://shell.invalid.example.com/", false}}) {
    for (const auto stage : {Stage::BeforeNavigation, Stage::MainFrameLoad}) {
      EXPECT_EQ(titlebar->config.on_navigation(*titlebar, {url, stage, true}), allowed) << url;
    }
  }
  EXPECT_EQ(log.lines().size(), before);  // refused without a log line
  // A refused address is not passed to the external browser either, unlike a link opened from the
  // site's menu.
  EXPECT_TRUE(app.opened_externally.empty());
}

}  // namespace
