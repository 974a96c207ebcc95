// Engine processes of the running app killed as the out-of-memory killer or a crash would: the
// site's page and the title bar come back by themselves, with the bridge, the command channel and
// its grants as at start, and a process that keeps dying leaves the start screen's offline panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "support/http.h"

namespace {

using namespace std::chrono_literals;
using e2e::Rect;
using e2e::WindowId;
using json = nlohmann::json;

constexpr std::uint32_t kLive = 0xFF3B55;   // the title bar's unread badge
constexpr std::uint32_t kLilac = 0xB99CFF;  // the moon of the balance
constexpr std::uint32_t kBrand = 0x48D7FF;  // the start screen's "Reintentar" button
constexpr Rect kInbox{1108, 5, 30, 26};
constexpr Rect kBalanceArea{800, 5, 242, 26};

class RecoveryTest : public AppFixture {
 protected:
  // Starts the app and waits until the site's page has reported the signed-in user to the title
  // bar. The site view's process starts first; the title bar's only once the site's page has
  // come, in a process of its own.
  e2e::Process start() {
    auto app = launch({}, {{"SHELL_LOG_LEVEL", "debug"}});
    window_ = e2e::wait_for_shown_window(display(), app.pid());
    EXPECT_TRUE(window_);
    EXPECT_TRUE(site_was_asked("/"));
    EXPECT_TRUE(strip_shows(kBalanceArea, kLilac)) << log();
    std::vector<pid_t> engines;
    EXPECT_TRUE(e2e::wait_until(
        [&] {
          engines = e2e::engine_processes(app.pid());
          return engines.size() == 2;
        },
        e2e::kStartTimeout))
        << engines.size();
    if (engines.size() == 2) {
      site_ = engines[0];
      titlebar_ = engines[1];
    }
    return app;
  }

  bool strip_shows(const Rect& area, std::uint32_t colour, bool shown = true) {
    return e2e::wait_until(
        [&] {
          auto shot = display().screenshot(*window_);
          return shot && shot->width >= 1142 && e2e::contains_colour(*shot, area, colour) == shown;
        },
        e2e::kStartTimeout, 100ms);
  }

  bool set_user(const json& state) {
    return e2e::http_post_json(session().site_url() + "/__dev/viewer", state.dump()).status == 200;
  }

  // Kills the engine process of `view`, as the out-of-memory killer does, and waits for the app
  // to start the one that replaces it and load a page in it; the other view's process is left as
  // it was. (The engine's UI process aborts when a page process dies before it has reported
  // itself, so the new one is not killed before it shows a page.)
  pid_t kill_and_replace(const e2e::Process& app, const std::string& view, pid_t victim,
                         pid_t other) {
    const auto commits = timeline_lines("web view " + view + ": load committed");
    EXPECT_EQ(::kill(victim, SIGKILL), 0);
    pid_t replacement = 0;
    EXPECT_TRUE(e2e::wait_until(
        [&] {
          for (const pid_t pid : e2e::engine_processes(app.pid())) {
            if (pid != victim && pid != other) replacement = pid;
          }
          return replacement != 0 &&
                 timeline_lines("web view " + view + ": load committed") > commits;
        },
        e2e::kStartTimeout))
        << log() << app.stderr_text();
    const auto running = e2e::engine_processes(app.pid());
    EXPECT_NE(std::ranges::find(running, other), running.end()) << "the other view's process died";
    EXPECT_EQ(std::ranges::find(running, victim), running.end());
    return replacement;
  }

  // Lines of the log (with the shell's debug timeline) that contain `text`.
  std::size_t timeline_lines(const std::string& text) {
    const auto all = log();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

  std::size_t ended_lines(const std::string& view, const std::string& outcome) {
    const std::string line = "[WARN][vesperia_desktop_lib::recovery] engine process of the `" +
                             view + "` view ended (crashed); " + outcome + "\n";
    const auto text = log();
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }

  bool ended_lines_reach(const std::string& view, const std::string& outcome, std::size_t count) {
    return e2e::wait_until([&] { return ended_lines(view, outcome) >= count; }, e2e::kStartTimeout);
  }

  long asked(const std::string& path) {
    return std::ranges::count(e2e::site_requests(session()), path, &e2e::SiteRequest::path);
  }

  long asked(const std::string& path, const std::string& search) {
    return std::ranges::count_if(e2e::site_requests(session()), [&](const auto& request) {
      return request.path == path && request.search == search;
    });
  }

  bool asked_reaches(const std::string& path, long count) {
    return e2e::wait_until([&] { return asked(path) >= count; }, e2e::kStartTimeout);
  }

  // The events of that type the pages posted to the dev site.
  std::vector<json> events(const std::string& type) {
    std::vector<json> found;
    for (const auto& text : e2e::site_events(session())) {
      auto event = json::parse(text, nullptr, false);
      if (event.is_object() && event.value("type", "") == type) found.push_back(event);
    }
    return found;
  }

  // The middle of the lowest wide run of the brand colour: the start screen's button.
  std::optional<std::pair<int, int>> retry_button() {
    auto shot = display().screenshot(*window_);
    if (!shot) return std::nullopt;
    for (int y = shot->height - 1; y > 36; --y) {
      int run = 0;
      for (int x = 0; x < shot->width; ++x) {
        run = shot->at(x, y) == kBrand ? run + 1 : 0;
        if (run >= 90) return std::pair{x - run / 2, y};
      }
    }
    return std::nullopt;
  }

  std::optional<WindowId> window_;
  pid_t site_ = 0;
  pid_t titlebar_ = 0;
};

TEST_F(RecoveryTest, TheSitesPageComesBackAfterItsProcessIsKilledTwiceInARow) {
  auto app = start();
  ASSERT_NE(site_, 0) << log();
  ASSERT_EQ(asked("/"), 1);

  // Each time the page shows the site's status afresh through the bridge: changed while no page
  // could report it, it reaches the title bar only from the page that came back.
  const json users[] = {{{"unread", 5}}, {{"unread", 0}}};
  for (long round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto replacement = kill_and_replace(app, "site", site_, titlebar_);
    ASSERT_TRUE(set_user(users[round - 1]));
    EXPECT_TRUE(ended_lines_reach("site", "bringing it back", round)) << log();
    EXPECT_TRUE(asked_reaches("/", round + 1)) << log();
    EXPECT_TRUE(strip_shows(kInbox, kLive, round == 1)) << log();
    site_ = replacement;
  }
  EXPECT_EQ(ended_lines("titlebar", "bringing it back"), 0u) << log();
  EXPECT_TRUE(app.running());
  // The title bar kept its own process through both.
  EXPECT_EQ(e2e::engine_processes(app.pid()), (std::vector<pid_t>{titlebar_, site_}));
}

// The page the site view comes back on is the one it last showed, however it got there: an
// address with a query the site redirected to, one a script went to, or one only pushState gave.
TEST_F(RecoveryTest, TheSiteViewComesBackOnTheAddressItLastShowed) {
  const std::string requests = "/mensajes?tab=solicitudes";
  const std::string to = "&a=" + e2e::query_encoded(requests);
  struct Case {
    const char* what;
    std::string start;  // where the site's "/" sends the view
    // Only pushState reaches the address without asking the site for it: the page's own report
    // tells it happened. A page that goes there itself may not get its report out before it is
    // unloaded, so the site's request for the address tells instead.
    bool pushed;
  };
  const Case cases[] = {
      {"redirected", requests, false},
      {"by script", "/pruebas/historial?modo=script" + to, false},
      {"pushState", "/pruebas/historial?modo=historia" + to, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(e2e::site_redirect(session(), "/", c.start));
    const auto before = asked("/mensajes", "?tab=solicitudes");
    const auto history_pages = events("history-page").size();
    auto app = start();
    ASSERT_NE(site_, 0) << log();
    ASSERT_TRUE(e2e::wait_until(
        [&] {
          return c.pushed ? events("history-page").size() > history_pages
                          : asked("/mensajes", "?tab=solicitudes") > before;
        },
        e2e::kStartTimeout))
        << log();
    std::this_thread::sleep_for(1s);  // the page has committed, or its address has changed
    const auto shown = asked("/mensajes", "?tab=solicitudes");
    const auto roots = asked("/");

    kill_and_replace(app, "site", site_, titlebar_);
    EXPECT_TRUE(e2e::wait_until([&] { return asked("/mensajes", "?tab=solicitudes") > shown; },
                                e2e::kStartTimeout))
        << log();
    EXPECT_EQ(asked("/"), roots) << "came back on the site's root";
    app.terminate();
    ASSERT_TRUE(app.wait_exit(30s));
  }
}

TEST_F(RecoveryTest, TheTitleBarComesBackWithItsPageAndTheCurrentState) {
  auto app = start();
  ASSERT_NE(titlebar_, 0) << log();
  const auto pages = asked("/");

  // Stopped first, so the change the site reports meanwhile is rendered into no page: the title
  // bar that comes back must ask for the state itself.
  ASSERT_EQ(::kill(titlebar_, SIGSTOP), 0);
  ASSERT_TRUE(set_user({{"unread", 5}}));
  std::this_thread::sleep_for(2s);
  auto replacement = kill_and_replace(app, "titlebar", titlebar_, site_);
  EXPECT_TRUE(ended_lines_reach("titlebar", "bringing it back", 1)) << log();
  EXPECT_TRUE(strip_shows(kInbox, kLive)) << log();
  EXPECT_TRUE(strip_shows(kBalanceArea, kLilac));

  // Again: the new title bar answers to the site's status as the first one did.
  replacement = kill_and_replace(app, "titlebar", replacement, site_);
  EXPECT_TRUE(ended_lines_reach("titlebar", "bringing it back", 2)) << log();
  ASSERT_TRUE(e2e::wait_until(
      [&] { return timeline_lines("web view titlebar: load finished") >= 3; }, e2e::kStartTimeout))
      << log();
  ASSERT_TRUE(set_user({{"unread", 0}}));
  EXPECT_TRUE(strip_shows(kInbox, kLive, false)) << log();

  EXPECT_EQ(asked("/"), pages) << "the site's page is left alone";
  EXPECT_EQ(ended_lines("site", "bringing it back"), 0u) << log();
  EXPECT_EQ(e2e::engine_processes(app.pid()), (std::vector<pid_t>{site_, replacement}));
}

TEST_F(RecoveryTest, ThreeQuickDeathsLeaveTheOfflinePanelUntilTheUserRetries) {
  auto app = start();
  ASSERT_NE(site_, 0) << log();
  for (int death = 1; death <= 3; ++death) site_ = kill_and_replace(app, "site", site_, titlebar_);
  ASSERT_TRUE(ended_lines_reach("site", "it keeps ending: the start screen waits for the user", 1))
      << log();
  EXPECT_EQ(ended_lines("site", "bringing it back"), 2u) << log();

  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(
      e2e::wait_until([&] { return (button = retry_button()).has_value(); }, e2e::kStartTimeout))
      << log();
  // Nothing is tried on its own.
  const auto probes = asked("/favicon.ico");
  const auto pages = asked("/");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(asked("/favicon.ico"), probes);
  EXPECT_EQ(asked("/"), pages);

  ASSERT_TRUE(display().click(*window_, button->first, button->second));
  EXPECT_TRUE(asked_reaches("/favicon.ico", probes + 1)) << log();
  EXPECT_TRUE(asked_reaches("/", pages + 1)) << log();
  EXPECT_TRUE(app.running());
}

// A site page whose foreign frames try the command channel: after the site view came back, the
// channel answers them exactly as it did at start.
TEST_F(RecoveryTest, TheCommandChannelRefusesForeignPagesAfterARecoveryAsAtStart) {
  install_link_recorder();
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/ataque/canal"));
  auto app = launch({}, {{"SHELL_LOG_LEVEL", "debug"}});
  window_ = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window_);
  ASSERT_TRUE(e2e::wait_until([&] { return events("canal").size() == 1; }, 60s)) << log();
  std::vector<pid_t> engines;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        engines = e2e::engine_processes(app.pid());
        return engines.size() == 2;
      },
      e2e::kStartTimeout));

  kill_and_replace(app, "site", engines[0], engines[1]);
  ASSERT_TRUE(e2e::wait_until([&] { return events("canal").size() == 2; }, 60s)) << log();
  // The frames' answers alike, what the page's own calls get the same.
  const std::string refusal = "refused: command vesperia_status not allowed";
  const auto frames_got_nothing = [&](nlohmann::json results) {
    for (const char* frame : {"guardado", "caja"}) {
      if (!frame_got_nothing(results[frame], refusal)) return results;
      results[frame] = refusal;
    }
    return results;
  };
  const auto at_start = frames_got_nothing(events("canal")[0]["results"]);
  const auto after = frames_got_nothing(events("canal")[1]["results"]);
  EXPECT_EQ(after, at_start);
  EXPECT_EQ(after["guardado"], refusal) << after;
  EXPECT_EQ(asked("/pruebas/ataque/canal"), 2);
  EXPECT_TRUE(opened_links().empty());
}

}  // namespace
