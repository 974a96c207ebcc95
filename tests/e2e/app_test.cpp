// The real app under a virtual display with a window manager, against the dev site.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::WindowId;

constexpr std::uint32_t kTitlebarLine = 0x251B31;  // the title bar's bottom edge
constexpr std::uint32_t kWindowBackground = 0x140B1E;
constexpr std::uint32_t kPageBackground = 0x0D0714;  // the dev site's page body
constexpr std::uint32_t kFullScreenPlayer = 0x003040;

class AppTest : public AppFixture {
 protected:
  std::optional<std::string> wait_log(const std::string& pattern) {
    return e2e::wait_for_file_line(paths().log_file, std::regex(pattern), e2e::kStartTimeout);
  }

  void write_settings(const std::string& text) {
    std::filesystem::create_directories(paths().config_dir);
    std::ofstream(paths().config_dir / "settings.json") << text;
  }

  // Waits until a page (the start screen or the site's) covers the middle of the window.
  bool page_painted(WindowId window) {
    return e2e::wait_until(
        [&] {
          auto shot = display().screenshot(window);
          return shot && shot->width > 600 && shot->height > 500 &&
                 shot->at(600, 500) != kWindowBackground;
        },
        e2e::kStartTimeout, 100ms);
  }
};

std::string hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb);
  return text;
}

TEST_F(AppTest, NormalStartShowsTheLaidOutWindowAndLogsTheStart) {
  const auto tray = start_tray_watcher(session().folder() / "tray");
  auto app = launch();
  ASSERT_TRUE(wait_log(R"(\] ready \d+ ms after launch$)")) << app.stderr_text();
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(display().title(*window), "VESPERIA");
  const auto geometry = display().geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 800);
  // Centred on the 1920 × 1080 screen.
  EXPECT_EQ(geometry->x, (1920 - 1280) / 2);
  EXPECT_EQ(geometry->y, (1080 - 800) / 2);
  // Desktops find the window's desktop entry by its class (the entry's StartupWMClass).
  EXPECT_EQ(display().class_instance(*window), VESPERIA_IDENTIFIER);

  // The site, reached through the start screen, with the app's user agent token once.
  ASSERT_TRUE(site_was_asked("/")) << app.stderr_text() << e2e::read_file(paths().log_file);
  for (const auto& request : e2e::site_requests(session())) {
    const auto token = request.user_agent.find(" VESPERIA-Desktop/0.1.1");
    EXPECT_NE(token, std::string::npos) << request.path << " " << request.user_agent;
    EXPECT_EQ(request.user_agent.find("VESPERIA-Desktop/", token + 2), std::string::npos);
  }

  // Title bar at (0, 0, 1142 × 36): its bottom line runs on into the caption strip's; the site
  // view starts at y 36 and reaches the window's right and bottom edges.
  EXPECT_EQ(hex(wait_pixel(*window, 600, 500, kPageBackground)), hex(kPageBackground));
  // The title bar's page starts once the site's has come, so it may paint just after it.
  EXPECT_EQ(hex(wait_pixel(*window, 0, 35, kTitlebarLine)), hex(kTitlebarLine));
  auto shot = display().screenshot(*window);
  ASSERT_TRUE(shot);
  shot->save_png(session().folder() / "normal-start.png");
  EXPECT_EQ(hex(shot->at(0, 35)), hex(kTitlebarLine));
  EXPECT_EQ(hex(shot->at(1141, 35)), hex(kTitlebarLine));
  EXPECT_EQ(hex(shot->at(1142, 35)), hex(kTitlebarLine));
  EXPECT_EQ(hex(shot->at(1279, 35)), hex(kTitlebarLine));
  EXPECT_EQ(hex(shot->at(10, 34)), hex(kWindowBackground));
  EXPECT_NE(hex(shot->at(10, 36)), hex(kTitlebarLine));
  EXPECT_EQ(hex(shot->at(1279, 799)), hex(kPageBackground));

  const auto log = e2e::read_file(paths().log_file);
  const std::regex shape(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(INFO|WARN)\]\[vesperia_desktop_lib(::[a-z]+)?\] .+)");
  std::istringstream lines(log);
  std::vector<std::string> messages;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  ASSERT_GE(messages.size(), 4u) << log;
  EXPECT_EQ(messages[0], "VESPERIA 0.1.1 starting");
  EXPECT_EQ(messages[1], "taskbar AppUserModelID: " VESPERIA_IDENTIFIER);
  EXPECT_TRUE(std::regex_match(messages[2], std::regex(R"(window shown \d+ ms after launch)")));
  // Services that report themselves at start (updates, the tray) log before start-up ends.
  const std::regex ready(R"(ready \d+ ms after launch)");
  EXPECT_TRUE(std::any_of(messages.begin() + 3, messages.end(), [&](const std::string& m) {
    return std::regex_match(m, ready);
  })) << log;
}

// Two monitors side by side, the primary one on the right.
class TwoMonitorAppTest : public AppTest {
 protected:
  e2e::SessionOptions session_options() const override {
    auto options = AppTest::session_options();
    options.monitors = {{.x = 0, .y = 0}, {.x = 1920, .y = 0, .primary = true}};
    return options;
  }
};

// The first start, with no saved place, centres the window on the primary monitor, wherever the
// pointer is.
TEST_F(TwoMonitorAppTest, TheFirstStartCentresOnThePrimaryMonitor) {
  ASSERT_TRUE(display().move_pointer(400, 300));
  auto app = launch();
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window) << app.stderr_text();
  std::optional<e2e::Rect> geometry;
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        geometry = display().geometry(*window);
        return geometry && geometry->x == 1920 + (1920 - 1280) / 2;
      },
      10s))
      << (geometry ? *geometry : e2e::Rect{});
  EXPECT_EQ(geometry->y, (1080 - 800) / 2);
  EXPECT_EQ(geometry->width, 1280);
}

// Start-up order in the shell's debug timeline: the window first, then the engine and the site
// view's load (the start screen, then the site, in the one engine process the start screen began
// in, which paints the site with the graphics processor from its first paint on); the title bar's
// engine process starts only once the site's page has come, and is a process of its own, which
// its commands rely on.
TEST_F(AppTest, TheSiteViewLoadsFirstAndTheTitleBarHasAProcessOfItsOwn) {
  auto app = launch({}, {{"SHELL_LOG_LEVEL", "debug"}});
  ASSERT_TRUE(wait_log(R"(web view site: load committed http://)"))
      << app.stderr_text() << e2e::read_file(paths().log_file);
  ASSERT_TRUE(wait_log(R"(web view titlebar: load finished asset://)"));
  const auto log = e2e::read_file(paths().log_file);
  const auto at = [&](const std::string& text, std::size_t from = 0) {
    return log.find(text, from);
  };
  ASSERT_NE(at("window shown"), std::string::npos) << log;
  // The engine's context (and its network process) is made after the window shows.
  EXPECT_LT(at("window shown"), at("engine context made")) << log;
  EXPECT_LT(at("window shown"), at("web view site: load started asset://"));
  const auto first_process = at("web process starting");
  const auto second_process = at("web process starting", first_process + 1);
  ASSERT_NE(second_process, std::string::npos) << log;
  EXPECT_EQ(at("web process starting", second_process + 1), std::string::npos) << log;
  const auto site_page = at("web view site: load committed http://");
  EXPECT_LT(site_page, second_process) << log;
  if (e2e::engine() == e2e::Engine::qt_webengine) {
    // Chromium launches a page's process as its first load begins, once the view is made (it
    // may say so after the load committed), and composites every page alike: there is no
    // painting to move.
    EXPECT_LT(at("web view titlebar created"), second_process) << log;
    // Where OpenGL can only render on the processor, as under the test's display, whose X server
    // offers no direct rendering, the pages are composited there too; with OpenGL forced,
    // through it.
    const bool forced_to_opengl = std::getenv("QSG_RHI_BACKEND") != nullptr;
    EXPECT_NE(
        at(forced_to_opengl ? "compositing: graphics processor (QSG_RHI_BACKEND=opengl)"
                            : "compositing: processor (the X server offers no direct rendering"),
        std::string::npos)
        << log;
    EXPECT_EQ(at("painting moved"), std::string::npos) << log;
    return;
  }
  EXPECT_LT(second_process, at("web view titlebar created")) << log;
  // The start screen is painted by the processor, the site from its first paint on by the GPU.
  const auto accelerated = at("web view site: painting moved to the graphics processor");
  EXPECT_LT(at("web view site: load committed asset://"), accelerated) << log;
  EXPECT_LT(accelerated, site_page) << log;
  EXPECT_EQ(at("painting moved", log.find('\n', accelerated)), std::string::npos) << log;
}

// A start screen that cannot reach the site holds the title bar back only briefly.
TEST_F(AppTest, TheTitleBarComesWhileTheStartScreenWaitsForTheSite) {
  answer({{"path", "/favicon.ico"}, {"drop", true}});
  auto app = launch({}, {{"SHELL_LOG_LEVEL", "debug"}});
  ASSERT_TRUE(wait_log(R"(web view titlebar: load finished asset://)")) << app.stderr_text();
  const auto log = e2e::read_file(paths().log_file);
  EXPECT_EQ(log.find("web view site: load committed http://"), std::string::npos) << log;
  EXPECT_EQ(log.find("painting moved"), std::string::npos) << log;
  EXPECT_TRUE(site_was_asked("/favicon.ico"));
  EXPECT_TRUE(site_pages().empty());
}

TEST_F(AppTest, MinimizedStartShowsNothingAndIsReady) {
  // On a desktop with a tray; without one, see the tray tests.
  auto watcher = start_tray_watcher(session().folder() / "registrations");
  auto app = launch({"--minimized"});
  ASSERT_TRUE(wait_log(R"(\] ready \d+ ms after launch$)")) << app.stderr_text();
  EXPECT_FALSE(e2e::wait_for_shown_window(display(), app.pid(), 3s));
  EXPECT_EQ(e2e::read_file(paths().log_file).find("window shown"), std::string::npos);
  EXPECT_TRUE(app.running());
}

TEST_F(AppTest, OnlyTheExactMinimizedArgumentStartsHidden) {
  for (const char* argument : {"--Minimized", "--minimized=1", "x--minimized"}) {
    SCOPED_TRACE(argument);
    auto app = launch({argument});
    EXPECT_TRUE(e2e::wait_for_shown_window(display(), app.pid())) << app.stderr_text();
  }
}

TEST_F(AppTest, PageFullScreenTakesTheScreenAndLeavingRestoresTheTitleBar) {
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/directo"));
  auto app = launch();
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(site_was_asked("/directo"));
  // The page says when it has rendered; before that a key may still reach the start screen.
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        const auto types = e2e::site_event_types(session());
        return std::ranges::find(types, "live-ready") != types.end();
      },
      e2e::kStartTimeout));

  // The page's full-screen button has the focus: a key press is the user's gesture.
  ASSERT_TRUE(display().key(XK_Return));
  ASSERT_TRUE(e2e::wait_until(
      [&] { return display().net_wm_state(*window).contains("_NET_WM_STATE_FULLSCREEN"); }, 30s))
      << testing::PrintToString(e2e::site_event_types(session()));
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        auto g = display().geometry(*window);
        return g && g->width == 1920 && g->height == 1080;
      },
      30s));
  // No title bar strip: the player covers the window from the top-left corner.
  EXPECT_EQ(hex(wait_pixel(*window, 5, 5, kFullScreenPlayer)), hex(kFullScreenPlayer));
  EXPECT_EQ(hex(wait_pixel(*window, 1915, 35, kFullScreenPlayer)), hex(kFullScreenPlayer));

  // F6 leaves the keyboard on the page, whose Escape ends full screen.
  ASSERT_TRUE(display().key(XK_F6));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(display().key(XK_Escape));
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        auto g = display().geometry(*window);
        return g && g->width == 1280 && g->height == 800 &&
               !display().net_wm_state(*window).contains("_NET_WM_STATE_FULLSCREEN");
      },
      30s));
  EXPECT_EQ(hex(wait_pixel(*window, 1141, 35, kTitlebarLine)), hex(kTitlebarLine));
  EXPECT_EQ(hex(wait_pixel(*window, 1142, 35, kTitlebarLine)), hex(kTitlebarLine));
}

TEST_F(AppTest, PagesReachOnlyTheCommandsGrantedToTheirOrigin) {
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/canal?frame=top"));
  auto app = launch();
  const auto events = wait_site_events(2);
  ASSERT_GE(events.size(), 2u) << app.stderr_text();
  const std::string site = "http://127.0.0.1:" + std::to_string(VESPERIA_DEVSITE_PORT);
  const std::string refused = "refused: command ";
  const std::string top =
      R"({"frame":"top","origin":")" + site + R"(","results":{"log":")" + refused +
      R"(log not allowed","settings":")" + refused +
      R"(settings not allowed","titlebar_action":")" + refused +
      R"(titlebar_action not allowed","titlebar_gem":")" + refused +
      R"(titlebar_gem not allowed","titlebar_state":")" + refused +
      R"(titlebar_state not allowed","vesperia_status":"accepted","window.start_dragging":")" +
      refused + R"(window.start_dragging not allowed","window.toggle_maximize":")" + refused +
      R"(window.toggle_maximize not allowed"},"type":"channel"})";
  EXPECT_EQ(events[0], top);
  // The same page inside a frame of another origin gets nothing, not even the status.
  const auto& framed = events[1];
  EXPECT_NE(framed.find(R"("frame":"iframe")"), std::string::npos) << framed;
  EXPECT_NE(framed.find(R"("vesperia_status":"refused: command vesperia_status not allowed")"),
            std::string::npos)
      << framed;
  EXPECT_EQ(framed.find("accepted"), std::string::npos) << framed;
}

TEST_F(AppTest, AFullLogFileIsDeletedAndBegunAnew) {
  std::filesystem::create_directories(paths().log_file.parent_path());
  {
    std::ofstream old(paths().log_file);
    old << std::string(524288 - 1, 'o') << '\n';
  }
  auto app = launch();
  ASSERT_TRUE(wait_log(R"(\] ready \d+ ms after launch$)")) << app.stderr_text();
  const auto log = e2e::read_file(paths().log_file);
  EXPECT_LT(log.size(), 4096u);
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(
          R"(^\[[^\]]+\]\[[^\]]+\]\[INFO\]\[vesperia_desktop_lib\] VESPERIA 0.1.1 starting\n)")));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(paths().log_file.parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(AppTest, CloseEndsTheAppWhenCloseToTrayIsOff) {
  write_settings(R"({"closeToTray": false})");
  auto app = launch();
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(display().request_close(*window));
  EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST_F(AppTest, CloseHidesTheWindowWhenCloseToTrayIsOn) {
  const auto tray = start_tray_watcher(session().folder() / "tray");
  auto app = launch();
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(display().request_close(*window));
  EXPECT_TRUE(e2e::wait_until([&] { return !display().is_viewable(*window); }, 30s));
  // Hidden, not minimised: the window manager no longer lists it.
  EXPECT_TRUE(e2e::wait_until(
      [&] { return display().find_windows({.pid = app.pid(), .title = std::nullopt}).empty(); },
      30s));
  EXPECT_EQ(app.wait_exit(2s), std::nullopt);
}

TEST_F(AppTest, MinimiseHidesTheWindowOnlyWithMinimizeToTray) {
  struct Case {
    const char* settings;
    bool hidden;
  };
  // Hiding needs a tray icon to come back through.
  const auto registrations = session().folder() / "tray";
  const auto tray = start_tray_watcher(registrations);
  int launches = 0;
  for (const auto& c : {Case{R"({"minimizeToTray": true})", true}, Case{"{}", false}}) {
    SCOPED_TRACE(c.settings);
    write_settings(c.settings);
    std::filesystem::remove(paths().log_file);
    auto app = launch();
    ++launches;
    auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_log(R"(\] ready \d+ ms after launch$)"));
    ASSERT_TRUE(page_painted(*window));
    // Twice: the way back must not be a one-off.
    for (int round = 1; round <= (c.hidden ? 2 : 1); ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(display().iconify(*window));
      ASSERT_TRUE(e2e::wait_until(
          [&] { return display().is_iconic(*window) || !display().is_viewable(*window); }, 30s));
      if (!c.hidden) {
        EXPECT_TRUE(display().is_iconic(*window));
        EXPECT_FALSE(display().find_windows({.pid = app.pid(), .title = std::nullopt}).empty());
        continue;
      }
      // Hidden, not just minimised: the window manager no longer lists it.
      ASSERT_TRUE(e2e::wait_until(
          [&] { return display().find_windows({.pid = app.pid(), .title = std::nullopt}).empty(); },
          30s));
      // A click on the tray icon brings it back for good: shown, not minimised, and still so a
      // moment later.
      ASSERT_EQ(sni({"activate", tray_item(registrations, launches)}), 0);
      ASSERT_TRUE(e2e::wait_until([&] { return display().is_viewable(*window); }, 30s));
      std::this_thread::sleep_for(2s);
      EXPECT_TRUE(display().is_viewable(*window));
      EXPECT_FALSE(display().is_iconic(*window));
      EXPECT_EQ(hex(wait_pixel(*window, 600, 500, kPageBackground)), hex(kPageBackground));
    }
  }
}

// A value from outside with a line break in it stays inside its own record: here a shortcut in
// settings.json that tries to write a line of its own.
TEST_F(AppTest, AValueWithALineBreakCannotForgeALogLine) {
  const std::string forged = "[2026-01-01][00:00:00][ERROR][vesperia_desktop_lib] forged";
  write_settings(
      nlohmann::json{{"pushToTalk", true}, {"pushToTalkShortcut", "F9\n" + forged}}.dump());
  auto app = launch({"--minimized"});
  const auto warned = wait_log(R"(\[WARN\]\[vesperia_desktop_lib::ptt\] push-to-talk shortcut )");
  ASSERT_TRUE(warned) << log();
  EXPECT_NE(warned->find("F9\\n" + forged), std::string::npos) << *warned;
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with(forged)) << line;
}

// Asked for its usage, the program prints it and ends, with or without a display.
TEST_F(AppTest, HelpPrintsTheUsageWithoutADisplay) {
  for (const std::string flag : {"--help", "-h"}) {
    auto app = launch({flag}, {{"DISPLAY", ":987"}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_EQ(app.wait_exit(30s), 0) << app.stderr_text();
    const auto usage = app.stdout_text();
    for (const char* part : {"VESPERIA ", "--minimized", "vesperia://RUTA", "--version"}) {
      EXPECT_NE(usage.find(part), std::string::npos) << part << " in " << usage;
    }
    EXPECT_TRUE(app.stderr_text().empty()) << app.stderr_text();
  }
}

TEST_F(AppTest, StartWithoutADisplayFailsWithTheError) {
  auto app = launch({}, {{"DISPLAY", ":987"}});
  const auto code = app.wait_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_LT(*code, 128) << "crashed";
  EXPECT_NE(app.stderr_text().find("error while running VESPERIA: cannot open the display"),
            std::string::npos)
      << app.stderr_text();
}

// Chromium's sandbox cannot run as root, and the engine gives no way round it but switching it
// off, which the app leaves to whoever starts it (the harness does, for every other test): started
// as root without that, the app says why and ends, rather than crash as the engine would.
TEST_F(AppTest, AsRootWithTheEnginesSandboxOnTheAppSaysWhyAndEnds) {
  if (e2e::engine() != e2e::Engine::qt_webengine)
    GTEST_SKIP() << e2e::engine_name() << "'s sandbox runs as root";
  if (::geteuid() != 0) GTEST_SKIP() << "the tests do not run as root";
  auto env = session().env();
  env.erase("QTWEBENGINE_DISABLE_SANDBOX");
  env.erase("QTWEBENGINE_CHROMIUM_FLAGS");
  const auto logs = session().new_log_paths("vesperia");
  auto app = e2e::Process::spawn({.argv = {VESPERIA_BINARY},
                                  .env = env,
                                  .working_directory = session().home(),
                                  .stdout_path = logs.stdout_path,
                                  .stderr_path = logs.stderr_path,
                                  .inherited_fd = std::nullopt});
  ASSERT_TRUE(app) << app.error();
  const auto code = app->wait_exit(e2e::kStartTimeout);
  ASSERT_TRUE(code) << "still running";
  EXPECT_NE(*code, 0);
  EXPECT_LT(*code, 128) << "crashed\n" << app->stderr_text();
  const auto said = app->stderr_text();
  EXPECT_NE(said.find("error while running VESPERIA:"), std::string::npos) << said;
  for (const char* word : {"sandbox", "root"}) {
    EXPECT_NE(said.find(word), std::string::npos) << word << " in " << said;
    EXPECT_NE(log().find(word), std::string::npos) << word << " in " << log();
  }
  EXPECT_TRUE(display().find_windows({.pid = app->pid(), .title = std::nullopt}).empty());
}

}  // namespace
