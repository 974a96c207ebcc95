// Game activity with the real app: a program of the test's own runs under a game's name, the dev
// site lets the app share it, and the site page is told.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ActivityTest : public AppFixture {
 protected:
  // A copy of the idle program at `relative` in the session's folder, running.
  e2e::Process start_program(const std::string& relative) {
    const auto path = session().folder() / "programs" / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(IDLE_CHILD_PATH, path);
    auto started = e2e::Process::start(session(), {path.string()});
    if (!started) throw std::runtime_error("the program did not start: " + started.error());
    return std::move(*started);
  }

  bool set_viewer(const json& change) {
    return e2e::http_post_json(session().site_url() + "/__dev/viewer", change.dump()).status == 200;
  }

  // The activity lines of the app's log, without their date and target.
  std::vector<std::string> activity_lines() const {
    const std::string target = "][vesperia_desktop_lib::activity] ";
    std::vector<std::string> lines;
    std::istringstream text(log());
    for (std::string line; std::getline(text, line);) {
      const auto at = line.find(target);
      if (at != std::string::npos) lines.push_back(line.substr(at + target.size()));
    }
    return lines;
  }
  bool wait_line(const std::string& line, std::chrono::milliseconds timeout = e2e::kStartTimeout) {
    return e2e::wait_until([&] { return std::ranges::count(activity_lines(), line) > 0; }, timeout);
  }

  // What site pages were told, as {"activity": …, "page": …} records, in order.
  std::vector<json> activity_events() {
    std::vector<json> events;
    for (const auto& text : e2e::site_events(session())) {
      auto event = json::parse(text, nullptr, false);
      if (event.is_object() && event.value("type", "") == "desktop-activity") {
        events.push_back({{"activity", event["activity"]}, {"page", event["page"]}});
      }
    }
    return events;
  }
  bool wait_event(const json& event) {
    return e2e::wait_until([&] { return std::ranges::count(activity_events(), event) > 0; },
                           e2e::kStartTimeout);
  }

  static json game(const std::string& name) { return {{"name", name}}; }
};

TEST_F(ActivityTest, TheSharedGameReachesThePageUntilItQuitsOrTheUserSignsOut) {
  ASSERT_TRUE(set_viewer({{"shareActivity", true}}));
  auto cs2 = start_program("cs2.exe");
  auto app = launch({}, {{"VESPERIA_ACTIVITY_INTERVAL_MS", "300"}});

  ASSERT_TRUE(wait_line("activity: Counter-Strike 2")) << log() << app.stderr_text();
  ASSERT_TRUE(wait_event({{"activity", game("Counter-Strike 2")}, {"page", "/"}}));

  // A page loaded while sharing learns the game at once.
  auto second = launch({"vesperia://mensajes"});
  EXPECT_EQ(second.wait_exit(30s), 0);
  ASSERT_TRUE(wait_event({{"activity", game("Counter-Strike 2")}, {"page", "/mensajes"}}));

  cs2.terminate();
  ASSERT_TRUE(wait_line("activity: no game")) << log();
  ASSERT_TRUE(wait_event({{"activity", nullptr}, {"page", "/mensajes"}}));

  // Signed out: the next page's status switches sharing off, once.
  ASSERT_TRUE(set_viewer({{"signedIn", false}}));
  auto third = launch({"vesperia://ayuda"});
  EXPECT_EQ(third.wait_exit(30s), 0);
  ASSERT_TRUE(wait_line("activity: not shared, stopped")) << log();
  auto fourth = launch({"vesperia://recompensas"});
  EXPECT_EQ(fourth.wait_exit(30s), 0);
  ASSERT_TRUE(site_was_asked("/recompensas"));
  std::this_thread::sleep_for(2s);  // its status arrives after the page loads
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"activity: looking for games", "activity: Counter-Strike 2",
                                      "activity: no game", "activity: not shared, stopped"}));
  EXPECT_EQ(activity_events(),
            (std::vector<json>{{{"activity", game("Counter-Strike 2")}, {"page", "/"}},
                               {{"activity", game("Counter-Strike 2")}, {"page", "/mensajes"}},
                               {{"activity", nullptr}, {"page", "/mensajes"}}}));
}

TEST_F(ActivityTest, AtTheRealIntervalAGameStartedLaterIsFoundByTheNextScan) {
  ASSERT_TRUE(set_viewer({{"shareActivity", true}}));
  auto app = launch({}, {});
  ASSERT_TRUE(wait_line("activity: looking for games")) << log() << app.stderr_text();
  auto game_process = start_program("steamapps/common/Hades II/Hades2.exe");
  // The next scan comes within 15 seconds; the deadline only turns a hang into a failure.
  ASSERT_TRUE(wait_line("activity: Hades II", 60s)) << log();
  EXPECT_TRUE(wait_event({{"activity", game("Hades II")}, {"page", "/"}}));
}

}  // namespace
