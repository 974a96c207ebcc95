/*
 * Checks how the application brings its views back after their engine process has ended. EndLog
 * counts a view's recent ends, decide turns window, view and count into an action, and return_path
 * picks the page the site view goes back to; tables and fixed times test these three alone. The
 * Recovery fixture then runs the whole chain on a fake shell: end_process on a view leads to a log
 * line and then to a navigation, a wait or a closed window. Those tests pass no times, so they
 * count on their ends falling within one real minute.
 */
#include "pages/recovery.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "fake_shell.h"
#include "pages/bridge.h"
#include "pages/links.h"
#include "shell/api/asset_origin.h"
#include "startup/lib.h"
#include "window/frame.h"

namespace {

using namespace std::chrono_literals;
using vesperia::recovery::Action;
using vesperia::recovery::Clock;
using vesperia::recovery::decide;
using vesperia::recovery::EndLog;

const std::string kSite(vesperia::build::kSiteUrl);
const std::string kStartScreen = std::string(shell::kAssetOrigin) + "/index.html";
const std::string kTitlebarPage = std::string(shell::kAssetOrigin) + "/titlebar.html";

TEST(EndLog, CountsTheEndsOfEachViewWithinTheLastMinute) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // since the first, the last one counted
    std::size_t expected;
  };
  // An end exactly 60 s old is already out: with ends at 0, 20 and 60 s the last call counts 2,
  // while 59.999 s still gives 3. The count stops at 3, the number from which decide changes its
  // answer. In the last row the end at 3 s is just 60 s old at 63 s, so the count is back to 1.
  const Case cases[] = {
      {"first end", {0ms}, 1},
      {"three within a minute", {0ms, 20s, 59'999ms}, 3},
      {"the first one a minute old no longer counts", {0ms, 20s, 60s}, 2},
      {"ends long apart count one each", {0ms, 61s, 122s}, 1},
      {"a burst counts no more than the limit", {0ms, 1s, 2s, 3s, 4s}, 3},
      {"a burst then a quiet minute starts again", {0ms, 1s, 2s, 3s, 63s}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndLog log;
    const auto start = Clock::now();
    std::size_t counted = 0;
    // Each call returns the count including the end it records, so after the loop only the count
    // at the last end is left to compare.
    for (const auto end : c.ends) counted = log.record("site", start + end);
    EXPECT_EQ(counted, c.expected);
  }
}

TEST(EndLog, KeepsViewsApart) {
  EndLog log;
  const auto now = Clock::now();
  EXPECT_EQ(log.record("site", now), 1u);
  EXPECT_EQ(log.record("site", now + 1s), 2u);
  EXPECT_EQ(log.record("titlebar", now + 2s), 1u);
  // The title bar's end in between neither adds to the site's count nor resets it, so this is the
  // site's third.
  EXPECT_EQ(log.record("site", now + 3s), 3u);
}

TEST(Decide, TableOfViewsAndRecentEnds) {
  struct Case {
    const char* window;
    const char* view;
    std::size_t ends;
    Action expected;
  };
  // One or two recent ends bring the page back; the third one switches to the action that stops
  // retrying. A pop-up is closed whatever the count. The window has to fit the view: main holds
  // site and titlebar, a pop-up window holds the view with its own label, and other pairs lead to
  // Nothing.
  const Case cases[] = {
      {"main", "site", 1, Action::StartScreen},
      {"main", "site", 2, Action::StartScreen},
      {"main", "site", 3, Action::StartScreenOffline},
      {"main", "titlebar", 1, Action::ReloadTitlebar},
      {"main", "titlebar", 3, Action::HoldTitlebar},
      {"popup-4", "popup-4", 1, Action::ClosePopup},
      {"popup-4", "popup-4", 3, Action::ClosePopup},
      {"main", "popup-4", 1, Action::Nothing},
      {"popup-4", "site", 1, Action::Nothing},
      {"other", "site", 1, Action::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + "/" + c.view + " " + std::to_string(c.ends));
    EXPECT_EQ(decide(c.window, c.view, c.ends), c.expected);
  }
}

TEST(ReturnPath, OnlyAPageOfTheSiteItselfIsReturnedTo) {
  struct Case {
    std::string last_url;
    std::string expected;
  };
  // Query and fragment are part of the path that is kept. The second argument, "/inicio", stands
  // for the path the start screen was last given, and it is returned only when the view ended on
  // the start screen itself; an address that is foreign, malformed, empty or too long gives "/"
  // instead.
  const Case cases[] = {
      {kSite + "/noches/12", "/noches/12"},
      {kSite + "/mensajes?tab=solicitudes#arriba", "/mensajes?tab=solicitudes#arriba"},
      {kSite + "/", "/"},
      // The start screen leads where it led.
      {kStartScreen, "/inicio"},
      // Anything else: the site's home page.
      {"https://accounts.google.com/signin", "/"},
      {"http://127.0.0.2:8710/noches/12", "/"},
      {"about:blank", "/"},
      {"", "/"},
      {"not a url", "/"},
      {kSite + "/" + std::string(600, 'a'), "/"},  // longer than the site-path rule takes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_url);
    EXPECT_EQ(vesperia::recovery::return_path(c.last_url, "/inicio"), c.expected);
  }
}

class Recovery : public testing::Test {
 protected:
  // setup builds the main window with both views and attaches their handlers, so the tests run the
  // application's own wiring. A failed ASSERT here ends SetUp and keeps the test body from running
  // with null pointers.
  void SetUp() override {
    ASSERT_TRUE(vesperia::setup(app_, vesperia::LaunchClock::now()).ok());
    main_ = app_.fake_window("main");
    ASSERT_TRUE(main_);
    site_ = main_->view("site");
    titlebar_ = main_->view("titlebar");
    ASSERT_TRUE(site_ && titlebar_);
  }

  // The flag is a global that outlives the fixture, so a test that fails while it is set would
  // otherwise hand it on to the next one.
  void TearDown() override { vesperia::frame::FULLSCREEN = false; }

  std::vector<std::string> site_scripts(const std::string& start,
                                        vesperia::StartScreen start_screen) {
    // The qualified name is needed: an unqualified call would find this method first and recurse
    // without end.
    return vesperia::site_scripts(start, start_screen);
  }

  // Declared before app_ and therefore destroyed after it, so the capture is still there while the
  // application is torn down.
  fake::LogCapture log_;
  fake::FakeApp app_;
  std::shared_ptr<fake::FakeWindow> main_;
  std::shared_ptr<fake::FakeWebView> site_;
  std::shared_ptr<fake::FakeWebView> titlebar_;
};

TEST_F(Recovery, TheSiteViewGoesThroughTheStartScreenToThePageItShowed) {
  // The page committed, then moved in its history; the engine forgets both with the process.
  site_->commit(kSite + "/noches/12");
  // The address is changed before the history event is raised, so a handler reading it then sees
  // the new one. The query ?x=1 appears nowhere else, which proves that the way back comes from
  // the history move and not from the commit.
  site_->current_url = kSite + "/noches/12?x=1";
  site_->change_history(true, false);
  site_->end_process(shell::ProcessEndReason::Crashed);

  EXPECT_TRUE(
      log_.contains("[WARN][vesperia_desktop_lib::recovery] engine process of the `site` "
                    "view ended (crashed); bringing it back"));
  EXPECT_TRUE(site_->config.main_frame_scripts ==
              site_scripts("/noches/12?x=1", vesperia::StartScreen::Probe));
  EXPECT_EQ(site_->navigations, std::vector<std::string>{kStartScreen});

  // Again while on the start screen: it still leads to that page.
  site_->commit(kStartScreen);
  // The second end within the minute, still below the limit, so the start screen probes again. Its
  // own address is no page to return to; the path it was given earlier is used once more.
  site_->end_process(shell::ProcessEndReason::MemoryLimit);
  EXPECT_TRUE(
      log_.contains("[WARN][vesperia_desktop_lib::recovery] engine process of the `site` "
                    "view ended (over its memory limit); bringing it back"));
  EXPECT_TRUE(site_->config.main_frame_scripts ==
              site_scripts("/noches/12?x=1", vesperia::StartScreen::Probe));
  EXPECT_EQ(site_->navigations, (std::vector<std::string>{kStartScreen, kStartScreen}));
  EXPECT_TRUE(titlebar_->navigations.empty());
}

TEST_F(Recovery, APageThatHadTheScreenGivesItBack) {
  site_->change_fullscreen(true);
  ASSERT_TRUE(vesperia::frame::FULLSCREEN);
  site_->commit(kSite + "/directo");
  site_->end_process(shell::ProcessEndReason::Crashed);
  EXPECT_FALSE(vesperia::frame::FULLSCREEN);
  EXPECT_FALSE(main_->fullscreen);
}

TEST_F(Recovery, TheThirdEndWithinAMinuteShowsTheOfflinePanelAtOnce) {
  site_->commit(kSite + "/directo");
  site_->end_process(shell::ProcessEndReason::Crashed);
  site_->commit(kSite + "/directo");  // the start screen brought it back
  site_->end_process(shell::ProcessEndReason::Crashed);
  // A page that commits between two ends does not lower the count, so the next end is the third
  // although the site came back twice.
  site_->commit(kSite + "/directo");
  site_->end_process(shell::ProcessEndReason::Unknown);

  EXPECT_TRUE(
      log_.contains("[WARN][vesperia_desktop_lib::recovery] engine process of the `site` "
                    "view ended (unknown reason); it keeps ending: the start screen waits "
                    "for the user"));
  EXPECT_TRUE(site_->config.main_frame_scripts ==
              site_scripts("/directo", vesperia::StartScreen::OfflineAtOnce));
  // The third end navigates to the same address as the first two; what differs is the script that
  // tells the start screen to show its panel.
  EXPECT_EQ(site_->navigations.size(), 3u);
  EXPECT_EQ(site_->navigations.back(), kStartScreen);
  // The offline mode rides only in the record of a start screen the app chose.
  EXPECT_NE(site_->config.main_frame_scripts[0].find(R"("offline":true})"), std::string::npos);
  // In the probing mode the field is absent rather than false, hence the search for its bare name.
  EXPECT_EQ(site_scripts("/directo", vesperia::StartScreen::Probe)[0].find(R"("offline")"),
            std::string::npos);
}

TEST_F(Recovery, TheTitleBarReloadsItsPageAndAfterAStreakWaitsForTheSitesNextPage) {
  for (int end = 1; end <= 2; ++end) {
    titlebar_->end_process(shell::ProcessEndReason::Crashed);
    EXPECT_EQ(titlebar_->navigations.size(), static_cast<std::size_t>(end));
  }
  EXPECT_EQ(titlebar_->navigations.back(), kTitlebarPage);
  EXPECT_TRUE(
      log_.contains("[WARN][vesperia_desktop_lib::recovery] engine process of the "
                    "`titlebar` view ended (crashed); bringing it back"));

  // The third end only logs and holds: the number of navigations stays at 2 until a page of the
  // site has loaded.
  titlebar_->end_process(shell::ProcessEndReason::Crashed);
  EXPECT_EQ(titlebar_->navigations.size(), 2u);
  EXPECT_TRUE(
      log_.contains("[WARN][vesperia_desktop_lib::recovery] engine process of the "
                    "`titlebar` view ended (crashed); it keeps ending: back with the "
                    "site's next page"));
  // The site is untouched; its next page brings the title bar back, once.
  EXPECT_TRUE(site_->navigations.empty());
  site_->config.on_page_load_finished(*site_, kSite + "/");
  EXPECT_EQ(titlebar_->navigations.size(), 3u);
  // The first finished load used up the hold, so a further one must not reload a title bar that is
  // already back.
  site_->config.on_page_load_finished(*site_, kSite + "/");
  EXPECT_EQ(titlebar_->navigations.size(), 3u);
}

TEST_F(Recovery, APopUpWhoseProcessEndedIsClosed) {
  const auto popup =
      vesperia::links::on_new_window(app_, *site_, {kSite + "/noches/4", std::nullopt, true});
  ASSERT_TRUE(popup);
  // end_process exists only on the fake, so the view returned through the shell's interface is
  // cast back to it.
  const auto fake_popup = std::dynamic_pointer_cast<fake::FakeWebView>(popup);
  fake_popup->end_process(shell::ProcessEndReason::Crashed);
  // The pop-up's window carries the same label as its view. The test's own shared pointer keeps
  // the view alive, so its label can still be read after the window has closed.
  EXPECT_TRUE(app_.fake_window(popup->label())->closed);
  EXPECT_TRUE(log_.contains("[WARN][vesperia_desktop_lib::recovery] engine process of the `" +
                            popup->label() + "` view ended (crashed); closing its window"));
  EXPECT_TRUE(site_->navigations.empty());
}

}  // namespace
