// What the site view gives its user as a browser tab would: the zoom and reload keys, taken
// before the page, which cannot keep them.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::Modifier;

class BrowserTest : public AppFixture {
 protected:
  // Starts the app on the dev site's key probe page (with `query`) and waits for its first report.
  void start_on_probe_page(const std::string& query = "") {
    app_.emplace(launch({"vesperia://pruebas/teclas" + query}));
    window_ = e2e::wait_for_shown_window(display(), app_->pid());
    ASSERT_TRUE(window_) << app_->stderr_text();
    ASSERT_TRUE(e2e::wait_until([&] { return !reports("load").empty(); }, e2e::kStartTimeout))
        << app_->stderr_text();
    // The keys go to the window with the focus, and there to the site view.
    ASSERT_TRUE(e2e::wait_until([&] { return display().active_window() == window_; }, 30s));
  }

  // The probe page's reports of one kind ("load", "resize", "key"), oldest first.
  std::vector<nlohmann::json> reports(const std::string& kind) {
    std::vector<nlohmann::json> found;
    for (const auto& text : e2e::site_events(session())) {
      auto event = nlohmann::json::parse(text, nullptr, false);
      if (event.value("type", "") == "keys-page" && event.value("event", "") == kind) {
        found.push_back(std::move(event));
      }
    }
    return found;
  }

  // The page's viewport width in CSS pixels, once it has become `expected` (within a pixel, as
  // the engine rounds): the window's width over the zoom.
  bool page_width_becomes(double expected) {
    return e2e::wait_until(
        [&] {
          const auto seen = page_width();
          return seen && std::abs(*seen - expected) <= 1;
        },
        30s);
  }

  // The width the page reported last, on loading or on a change of its viewport.
  std::optional<int> page_width() {
    std::optional<int> width;
    for (const auto& text : e2e::site_events(session())) {
      const auto event = nlohmann::json::parse(text, nullptr, false);
      const auto kind = event.value("event", "");
      if (event.value("type", "") == "keys-page" && (kind == "load" || kind == "resize")) {
        width = event.value("width", 0);
      }
    }
    return width;
  }

  std::optional<e2e::Process> app_;
  std::optional<e2e::WindowId> window_;
};

TEST_F(BrowserTest, ZoomKeysAndCtrlWheelZoomThePageWhichCannotStopThem) {
  ASSERT_NO_FATAL_FAILURE(start_on_probe_page());
  const auto start = page_width();
  ASSERT_TRUE(start && *start > 1000) << testing::PrintToString(reports("load"));
  const double width = *start;

  struct Step {
    e2e::KeySymbol key;
    Modifier modifiers;
    double zoom;
  };
  const Step steps[] = {
      {XK_plus, Modifier::control | Modifier::shift, 1.1},  // Ctrl with plus
      {XK_equal, Modifier::control, 1.25},
      {XK_KP_Add, Modifier::control, 1.5},
      {XK_minus, Modifier::control, 1.25},
      {XK_0, Modifier::control, 1.0},
      {XK_KP_Subtract, Modifier::control, 0.9},
      {XK_0, Modifier::control, 1.0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "key " << step.key << " to zoom " << step.zoom);
    ASSERT_TRUE(display().key(step.key, step.modifiers));
    EXPECT_TRUE(page_width_becomes(width / step.zoom)) << testing::PrintToString(page_width());
  }

  // Ctrl with the wheel: away from the user enlarges, towards the user makes smaller.
  ASSERT_TRUE(display().key_down(XK_Control_L));
  ASSERT_TRUE(display().click(*window_, 640, 400, 4));
  EXPECT_TRUE(page_width_becomes(width / 1.1)) << testing::PrintToString(page_width());
  ASSERT_TRUE(display().click(*window_, 640, 400, 5));
  ASSERT_TRUE(display().click(*window_, 640, 400, 5));
  EXPECT_TRUE(page_width_becomes(width / 0.9)) << testing::PrintToString(page_width());
  ASSERT_TRUE(display().key_up(XK_Control_L));

  // The page, which stops every Ctrl key it gets, never saw one of the zoom keys.
  for (const auto& key : reports("key")) {
    const auto name = key.value("key", "");
    EXPECT_TRUE(name == "Control" || name == "Shift") << key.dump();
  }
}

TEST_F(BrowserTest, F5AndCtrlRReloadTheSitePage) {
  ASSERT_NO_FATAL_FAILURE(start_on_probe_page());
  const auto asked = [&] {
    return std::ranges::count_if(e2e::site_requests(session()), [](const auto& request) {
      return request.path == "/pruebas/teclas";
    });
  };
  ASSERT_EQ(asked(), 1);

  ASSERT_TRUE(display().key(XK_F5));
  EXPECT_TRUE(e2e::wait_until([&] { return reports("load").size() == 2; }, 30s));
  ASSERT_TRUE(display().key(XK_r, Modifier::control));
  EXPECT_TRUE(e2e::wait_until([&] { return reports("load").size() == 3; }, 30s));
  EXPECT_EQ(asked(), 3);  // the site's page each time, not the start screen
  for (const auto& key : reports("key")) {
    const auto name = key.value("key", "");
    EXPECT_TRUE(name == "Control") << key.dump();
  }
}

// A foreign page framed in a site page chooses what its links say; the menu's link entry takes
// them through the link rules, so only what those hand to the browser gets there.
TEST_F(BrowserTest, TheMenusLinkEntryGoesThroughTheLinkRulesEvenInAForeignFrame) {
  install_link_recorder();
  const std::string foreign = "http://127.0.0.2:" + std::to_string(VESPERIA_DEVSITE_PORT);
  struct Case {
    std::string link;
    std::vector<std::string> opened;
    std::string log_line;
  };
  const Case cases[] = {
      {"file:///etc/passwd", {}, "link not opened: file"},
      {"smb://127.0.0.2/compartido", {}, "link not opened: smb"},
      {foreign + "/ajena?token=secreto",
       {foreign + "/ajena?token=secreto"},
       "link opened in the browser: 127.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    std::filesystem::remove(opened_links_file());
    const auto loads = reports("load").size();
    const auto frame = foreign + "/pruebas/teclas?enlace=" + e2e::query_encoded(c.link);
    ASSERT_NO_FATAL_FAILURE(start_on_probe_page("?marco=" + e2e::query_encoded(frame)));
    // The site's page and the foreign page in it.
    ASSERT_TRUE(e2e::wait_until([&] { return reports("load").size() >= loads + 2; }, 30s));

    // A right click on the framed link, then the menu's first entry, with the keyboard.
    ASSERT_TRUE(display().click(*window_, 640, 600, 3));
    std::this_thread::sleep_for(1s);  // the menu shows
    ASSERT_TRUE(display().key(XK_Down));
    ASSERT_TRUE(display().key(XK_Return));
    EXPECT_TRUE(e2e::wait_until(
        [&] { return log().find("] " + c.log_line + "\n") != std::string::npos; }, 30s))
        << log();
    if (!c.opened.empty()) {
      EXPECT_TRUE(e2e::wait_until([&] { return opened_links() == c.opened; }, 30s));
    }
    std::this_thread::sleep_for(1s);  // what a refused link would have started by now
    EXPECT_EQ(opened_links(), c.opened);
    app_->terminate();
    EXPECT_TRUE(app_->wait_exit(30s));
  }
}

// The engine marks a misspelt Spanish word as it is typed: a right click on it selects it and the
// menu offers the dictionary's suggestions first, which the user takes with the keyboard.
TEST_F(BrowserTest, AMisspeltSpanishWordIsMarkedAndItsSuggestionTaken) {
  ASSERT_NO_FATAL_FAILURE(start_on_probe_page());
  // The field is the page's top-left corner, below the 36-pixel title bar.
  ASSERT_TRUE(display().click(*window_, 40, 36 + 20));
  std::this_thread::sleep_for(500ms);
  // The field may drop the first key while it takes the focus: a space leads.
  for (const auto key : {XK_space, XK_c, XK_a, XK_n, XK_c, XK_i, XK_o, XK_n, XK_space}) {
    ASSERT_TRUE(display().key(key));
  }
  // The field's text, from its first letter.
  const auto text_is = [&](const std::string& expected) {
    return e2e::wait_until(
        [&] {
          const auto texts = reports("text");
          if (texts.empty()) return false;
          const auto text = texts.back().value("value", "");
          return text.substr(std::min(text.find_first_not_of(' '), text.size())) == expected;
        },
        30s);
  };
  ASSERT_TRUE(text_is("cancion ")) << testing::PrintToString(reports("text"));
  // A Chromium engine marks what was typed from a check it runs once the typing has paused for
  // a second, as a user pausing before a right click gives it.
  std::this_thread::sleep_for(2s);

  ASSERT_TRUE(display().click(*window_, 40, 36 + 20, 3));
  std::this_thread::sleep_for(1s);  // the menu shows
  ASSERT_TRUE(display().key(XK_Down));
  ASSERT_TRUE(display().key(XK_Return));
  EXPECT_TRUE(text_is("canción ")) << testing::PrintToString(reports("text"));
}

}  // namespace
