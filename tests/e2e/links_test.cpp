// Launch links, later launches and the remembered window, with the real app.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;

// Each test drives the app from outside and judges it by its exit codes, its windows on the
// display, its log file and the requests the dev site received.
class LaunchTest : public AppFixture {
 protected:
  // Starts the app and waits until it is ready.
  e2e::Process start_ready(std::vector<std::string> args = {}) {
    // Closing hides the window to the tray only where a tray icon shows.
    if (!tray_) tray_.emplace(start_tray_watcher(session().folder() / "tray"));
    // The log can already hold the "ready" line of an earlier launch in the same test, so only
    // text past this size counts for the new one.
    const auto before = e2e::read_file(paths().log_file).size();
    auto app = launch(std::move(args));
    // A fatal assertion needs a void function, so a start that times out is recorded as a failure
    // with the app's stderr and the test still gets its process.
    EXPECT_TRUE(e2e::wait_until(
        [&] {
          const auto log = e2e::read_file(paths().log_file);
          return log.size() > before && log.find("] ready ", before) != std::string::npos;
        },
        e2e::kStartTimeout))
        << app.stderr_text();
    return app;
  }

  // Filled by the first start_ready and reused by later ones in the same test. A bare launch()
  // leaves it empty.
  std::optional<e2e::Process> tray_;
};

TEST_F(LaunchTest, ALaunchLinkIsLoggedAsTheStartPath) {
  auto app = start_ready({"vesperia://mensajes?tab=solicitudes"});
  EXPECT_NE(log().find("][INFO][vesperia_desktop_lib] started by a vesperia:// link: "
                       "/mensajes?tab=solicitudes\n"),
            std::string::npos)
      << log();
}

TEST_F(LaunchTest, TheStartScreenOpensTheLaunchLinksPageFirst) {
  auto app = start_ready({"vesperia://mensajes?tab=solicitudes"});
  ASSERT_TRUE(site_was_asked("/mensajes", "?tab=solicitudes"));
  const auto pages = site_pages();
  ASSERT_FALSE(pages.empty());
  // The index matters: loading the root first and the link's page afterwards would pass the check
  // above but fail here.
  EXPECT_EQ(pages[0].path, "/mensajes");
  EXPECT_EQ(pages[0].search, "?tab=solicitudes");
}

TEST_F(LaunchTest, OtherLaunchesStartAtTheSiteRoot) {
  // In turn: a link without a path, no arguments, a link that is not the only argument, and a URL
  // of another scheme.
  const std::vector<std::vector<std::string>> launches{
      {"vesperia://"}, {}, {"vesperia://noches/12", "--minimized"}, {"https://example.com/x"}};
  for (const auto& args : launches) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto app = start_ready(args);
    EXPECT_EQ(log().find("started by a vesperia:// link"), std::string::npos) << log();
    app.terminate();
    // An instance still running would take the next launch as a second one, and that launch would
    // never log the "ready" line start_ready waits for.
    EXPECT_TRUE(app.wait_exit(30s));
  }
}

TEST_F(LaunchTest, ASecondLaunchWithALinkBringsTheHiddenWindowBackOnThatPage) {
  auto app = start_ready({"--minimized"});
  // The first page must be the root, so that the later request for /noches/12 can only come from
  // the second launch.
  ASSERT_TRUE(site_was_asked("/"));
  auto second = launch({"vesperia://noches/12"});
  // The second process hands its link to the running instance and ends with 0 instead of staying
  // open.
  EXPECT_EQ(second.wait_exit(30s), 0);
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  // Being shown is not enough: the window must also become the active one.
  EXPECT_TRUE(e2e::wait_until([&] { return display().active_window() == window; }, 30s));
  EXPECT_TRUE(site_was_asked("/noches/12"));
  EXPECT_NE(log().find("][INFO][vesperia_desktop_lib] vesperia:// link: /noches/12\n"),
            std::string::npos);
  EXPECT_TRUE(app.running());
}

TEST_F(LaunchTest, ASecondLaunchWithoutASingleLinkOnlyShowsTheWindow) {
  auto app = start_ready({"--minimized"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"vesperia://noches/12", "otro"},
        std::vector<std::string>{"--minimized"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto second = launch(args);
    EXPECT_EQ(second.wait_exit(30s), 0);
    auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(display().request_close(*window));  // close-to-tray hides it again
    // The next round must begin with a hidden window, or its wait for a shown one would be met by
    // this round's.
    ASSERT_TRUE(e2e::wait_until([&] { return !display().is_viewable(*window); }, 30s));
  }
  // This text is also part of the start message, so the search rules out both kinds of link
  // handling.
  EXPECT_EQ(log().find("vesperia:// link:"), std::string::npos);
  for (const auto& request : e2e::site_requests(session())) EXPECT_NE(request.path, "/noches/12");
}

TEST_F(LaunchTest, XdgOpenOfAVesperiaLinkStartsOrReachesTheApp) {
  const auto applications = session().data_home() / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::copy_file(VESPERIA_DESKTOP_ENTRY,
                             applications / (std::string(VESPERIA_IDENTIFIER) + ".desktop"));
  // xdg-open finds the app through this scheme handler entry, so the registration has to finish
  // before the first link is opened.
  auto registered = e2e::Process::start(
      session(), {"xdg-mime", "default", std::string(VESPERIA_IDENTIFIER) + ".desktop",
                  "x-scheme-handler/vesperia"});
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_EQ(registered->wait_exit(30s), 0) << registered->stderr_text();

  auto first = e2e::Process::start(session(), {"xdg-open", "vesperia://mensajes"});
  ASSERT_TRUE(first) << first.error();
  // The process held here is xdg-open, so the app's start is read from the log, with the longer
  // start timeout.
  ASSERT_TRUE(e2e::wait_until(
      [&] { return log().find("started by a vesperia:// link: /mensajes\n") != std::string::npos; },
      e2e::kStartTimeout))
      << first->stderr_text() << log();
  ASSERT_TRUE(site_was_asked("/mensajes"));  // the running app shows its first page

  auto second = e2e::Process::start(session(), {"xdg-open", "vesperia://noches/7"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(site_was_asked("/noches/7"));
  EXPECT_NE(log().find("vesperia:// link: /noches/7\n"), std::string::npos);
}

TEST_F(LaunchTest, TenLaunchesAtOnceLeaveOneRunningInstance) {
  std::vector<e2e::Process> launches;
  // launch() returns without waiting for "ready", which lets the ten starts overlap; start_ready
  // would run them one after another.
  for (int i = 0; i < 10; ++i) launches.push_back(launch());
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        int running = 0;
        for (auto& p : launches) running += p.running() ? 1 : 0;
        return running == 1;
      },
      60s));
  for (auto& p : launches) {
    if (!p.running()) {
      // These have already ended, so a second is plenty. Code 0 tells a launch that gave way from
      // one that crashed.
      EXPECT_EQ(p.wait_exit(1s), 0);
    }
  }
}

TEST_F(LaunchTest, TheWindowComesBackWhereTheUserLeftIt) {
  {
    auto app = start_ready();
    auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window);
    // The rectangle differs from the default of 1280x800 at 320,140, so a window that merely opens
    // at the default cannot pass.
    ASSERT_TRUE(display().move_resize(*window, 100, 80, 1000, 700));
    // The move takes effect asynchronously; closing before it is done could save the old geometry.
    ASSERT_TRUE(e2e::wait_until(
        [&] {
          return display().geometry(*window) == e2e::Rect{100, 80, 1000, 700};
        },
        30s));
    ASSERT_TRUE(display().request_close(*window));  // hides to the tray, saving the state
    ASSERT_TRUE(e2e::wait_until([&] { return !display().is_viewable(*window); }, 30s));
    app.terminate();
    ASSERT_TRUE(app.wait_exit(30s));
  }
  auto app = start_ready();
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return display().geometry(*window) == e2e::Rect{100, 80, 1000, 700};
      },
      30s))
      << testing::PrintToString(*display().geometry(*window));
  // Only size, position and maximised state are kept.
  const auto saved = e2e::read_file(paths().config_dir / ".window-state.json");
  EXPECT_NE(saved.find("\"width\": 1000"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("visible"), std::string::npos) << saved;
}

TEST_F(LaunchTest, LaterLaunchesReadTheirArgumentsAsTheFirstDoes) {
  auto app = start_ready({"--minimized"});
  ASSERT_TRUE(site_was_asked("/"));
  // GApplication's own options must not reach them: "--" stays, and no launch turns into a
  // D-Bus service that waits for its timeout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "vesperia://noches/12"},
        std::vector<std::string>{"--gapplication-service"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    // The 30 s wait alone would accept a launch that lingers before exiting, so the time taken is
    // checked against 8 s as well.
    const auto started = std::chrono::steady_clock::now();
    auto second = launch(args);
    EXPECT_EQ(second.wait_exit(30s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  }
  // "--" counts as an argument of its own, so the link after it is not a single link and is not
  // followed, as with "otro" above.
  EXPECT_EQ(log().find("vesperia:// link:"), std::string::npos) << log();
  for (const auto& request : e2e::site_requests(session())) EXPECT_NE(request.path, "/noches/12");
}

TEST_F(LaunchTest, ClosingWithoutTheTraySavesTheWindowOnScreen) {
  std::filesystem::create_directories(paths().config_dir);
  // start_ready provides a tray, so this setting is what makes the close request end the app.
  std::ofstream(paths().config_dir / "settings.json") << R"({"closeToTray": false})";
  // Maximised, at a position of a monitor that is no longer there.
  std::ofstream(paths().config_dir / ".window-state.json")
      << R"({"main": {"x": 5000, "y": 4000, "width": 1000, "height": 700, "maximized": true}})";
  {
    auto app = start_ready();
    auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(display().request_close(*window));  // ends the app
    EXPECT_EQ(app.wait_exit(30s), 0);
  }
  const auto saved = nlohmann::json::parse(
      e2e::read_file(paths().config_dir / ".window-state.json"), nullptr, false)["main"];
  // A file without "main" yields null here, which this check catches before the fields are read.
  ASSERT_TRUE(saved.is_object()) << saved;
  EXPECT_EQ(saved["maximized"], true) << saved;
  // The size kept is that of the unmaximised window, not the screen's 1920x1080.
  EXPECT_EQ(saved["width"], 1000) << saved;
  EXPECT_EQ(saved["height"], 700) << saved;
  EXPECT_GE(saved["x"].get<int>(), 0) << saved;
  // With a width of 1000 on a 1920 wide screen, x may be at most 919; likewise y at most 379
  // below. The 5000,4000 written above must have been replaced.
  EXPECT_LT(saved["x"].get<int>() + 1000, 1920) << saved;
  EXPECT_GE(saved["y"].get<int>(), 0) << saved;
  EXPECT_LT(saved["y"].get<int>() + 700, 1080) << saved;
}

TEST_F(LaunchTest, ABrokenWindowStateFileIsIgnored) {
  std::filesystem::create_directories(paths().config_dir);
  // Truncated JSON, valid JSON with a value of the wrong type, and an array where an object
  // belongs.
  for (const char* text : {"{", R"({"main": {"width": "x"}})", "[]"}) {
    SCOPED_TRACE(text);
    // Opening the stream truncates the file, so nothing the previous round's app saved survives.
    std::ofstream(paths().config_dir / ".window-state.json") << text;
    auto app = start_ready();
    auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window);
    const auto g = display().geometry(*window);
    ASSERT_TRUE(g);
    // The default size, centred: (1920 - 1280) / 2 = 320 and (1080 - 800) / 2 = 140.
    EXPECT_EQ(*g, (e2e::Rect{(1920 - 1280) / 2, (1080 - 800) / 2, 1280, 800}));
    app.terminate();
    ASSERT_TRUE(app.wait_exit(30s));
  }
}

}  // namespace
