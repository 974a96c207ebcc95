/*
 * Checks how the running game is picked, logged and passed to the site's page. A scan lists
 * running games, apply_scan folds that list into a Record and says whether the shown game changed,
 * and a change is sent to the site view as a setActivity script. The sharing switch turns this on
 * and off and wakes the watcher thread that does the scans. That thread and the tests share the
 * Record under activity->lock, and the list of running games under scan_lock. Tests that do not
 * start the watcher call apply_scan in its place.
 */
#include "services/activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_shell.h"
#include "startup/lib.h"
#include "window/frame.h"

namespace {

using namespace std::chrono_literals;
using vesperia::activity::Activity;
using vesperia::activity::apply_scan;
using vesperia::activity::Record;
using vesperia::games::RunningGame;

// The part before && makes the call do nothing on a page that lacks the desktop object, where
// calling the method directly would throw.
const std::string kNull =
    "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.setActivity(null);";

// Puts the name in as it is, without JSON escaping, so it suits only names without quotes,
// backslashes or control characters.
std::string call_with(const std::string& name) {
  return "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.setActivity({\"name\":\"" +
         name + "\"});";
}

// Polls every 2 ms because the watcher works on its own thread. The condition is tested before the
// deadline, so it runs at least once; the generous limit costs time only when a test is about to
// fail.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(ApplyScan, FirstGameStaysTheEarliestSeenTakesOverNoGameAfterTheLast) {
  struct Step {
    const char* what;
    std::vector<RunningGame> scan;
    std::optional<std::string> shown;
    bool changed;
  };
  // The steps build on one another through one Record, so their order matters. B is first seen in
  // step three and C in step four; when A quits, B takes over although the scan lists C first.
  // Scan order decides only between games that are new in the same scan, as with E before D. A
  // process id keeps the name it was first seen with.
  const Step steps[] = {
      {"nothing runs", {}, std::nullopt, false},
      {"a game starts", {{10, "A"}}, "A", true},
      {"a second one changes nothing", {{11, "B"}, {10, "A"}}, "A", false},
      {"a third, seen later than B", {{12, "C"}, {10, "A"}, {11, "B"}}, "A", false},
      {"the first quits: seen earliest wins, not snapshot order",
       {{12, "C"}, {11, "B"}},
       "B",
       true},
      {"B quits", {{12, "C"}}, "C", true},
      {"a process keeps its first name", {{12, "renamed"}}, "C", false},
      {"two new in one scan, C gone: snapshot order", {{21, "E"}, {20, "D"}}, "E", true},
      {"the last quits", {}, std::nullopt, true},
      {"still nothing", {}, std::nullopt, false},
  };
  Record record;
  record.shared = true;
  for (const auto& step : steps) {
    const auto shown = apply_scan(record, step.scan);
    EXPECT_EQ(shown.name, step.shown) << step.what;
    EXPECT_EQ(shown.changed, step.changed) << step.what;
    EXPECT_EQ(record.last_sent, step.shown) << step.what;
  }
  // Five steps changed the shown game: to A, B, C, E and then to none. The unchanged scans must
  // leave the number alone.
  EXPECT_EQ(record.seq, 5u);
}

// An app with a main window holding the site view, and Activity registered (its watcher not
// started unless a test starts it).
struct ActivityTest : testing::Test {
  fake::LogCapture log;
  fake::FakeApp app;
  std::shared_ptr<fake::FakeWebView> site;
  std::shared_ptr<Activity> activity;

  std::mutex scan_lock;
  std::vector<RunningGame> running;  // what the next scans find, under scan_lock
  // Atomic because the watcher's thread increments it while the test reads it without a lock.
  std::atomic<int> scans = 0;

  void SetUp() override {
    shell::WindowConfig config;
    config.label = vesperia::frame::kMainLabel;
    auto window = app.create_window(config);
    ASSERT_TRUE(window.ok());
    (void)(*window)->add_webview(fake::view_config(vesperia::frame::kSiteLabel), {});
    site = app.fake_window(vesperia::frame::kMainLabel)->view(vesperia::frame::kSiteLabel);
  }
  // The scan function uses scan_lock, running and scans, which are declared after activity and so
  // destroyed before it. A watcher still running by then would touch dead members, and this runs
  // even when an ASSERT has cut a test short.
  void TearDown() override {
    if (activity) activity->stop();
  }

  void make_activity(std::chrono::milliseconds interval) {
    activity = std::make_shared<Activity>(
        [this] {
          // Counted before the list is read, so a higher count means that a scan has begun, not
          // that its result has been handled.
          ++scans;
          std::lock_guard guard(scan_lock);
          return running;
        },
        interval);
    // Registered with the application because the free functions are given only app and have to
    // find the Activity there.
    ASSERT_TRUE(app.states().manage(activity));
  }
  void set_running(std::vector<RunningGame> games) {
    std::lock_guard guard(scan_lock);
    running = std::move(games);
  }
  // The activity lines logged so far.
  std::vector<std::string> activity_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
      if (line.find("[vesperia_desktop_lib::activity]") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  bool logged(const std::string& what) const {
    return log.contains("[INFO][vesperia_desktop_lib::activity] activity: " + what);
  }
};

TEST_F(ActivityTest, SharingSwitchLogsAndSendsOnlyOnChangesAndResendsOnRepeats) {
  make_activity(vesperia::activity::SCAN_INTERVAL);
  const auto set_sharing = [&](bool share) { vesperia::activity::set_sharing(app, share); };

  set_sharing(false);  // off while off: silent
  EXPECT_TRUE(site->scripts.empty());
  EXPECT_TRUE(activity_lines().empty());

  set_sharing(true);
  EXPECT_EQ(site->scripts, std::vector<std::string>{kNull});
  EXPECT_TRUE(logged("looking for games"));

  // The watcher found a game; a repeated status re-sends it without a line.
  {
    // The record belongs to this lock even with no watcher running; it is released before the
    // calls below, which need the record themselves.
    std::lock_guard guard(activity->lock);
    apply_scan(activity->record, {{77, "Dota 2"}});
  }
  EXPECT_EQ(vesperia::activity::activity_script(app), call_with("Dota 2"));
  set_sharing(true);
  EXPECT_EQ(site->scripts.back(), call_with("Dota 2"));
  EXPECT_EQ(activity_lines().size(), 1u);

  set_sharing(false);
  set_sharing(false);
  EXPECT_EQ(site->scripts.back(), kNull);
  // Five calls to set_sharing so far, three scripts: null on switching on, the game on the repeat,
  // null on switching off. Switching off while already off sent nothing, neither at the start nor
  // here.
  EXPECT_EQ(site->scripts.size(), 3u);
  const auto lines = activity_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[INFO][vesperia_desktop_lib::activity] activity: not shared, stopped");
  {
    // Switching off forgets the games, the one shown and the sequence number, so the next
    // switch-on starts from an empty record.
    std::lock_guard guard(activity->lock);
    EXPECT_FALSE(activity->record.shared);
    EXPECT_FALSE(activity->record.last_sent || activity->record.current);
    EXPECT_TRUE(activity->record.games.empty());
    EXPECT_EQ(activity->record.seq, 0u);
  }
  EXPECT_EQ(vesperia::activity::activity_script(app), kNull);

  // Switched on afresh: the page gets null, not the old game.
  set_sharing(true);
  EXPECT_EQ(site->scripts.back(), kNull);
}

TEST_F(ActivityTest, WithoutASiteViewNothingIsSent) {
  make_activity(vesperia::activity::SCAN_INTERVAL);
  // With its views gone the window has nowhere to send the script; the switch must still work and
  // write its line.
  app.fake_window(vesperia::frame::kMainLabel)->webviews.clear();
  vesperia::activity::set_sharing(app, true);
  EXPECT_TRUE(logged("looking for games"));
  // The name travels as a JSON string: its double quotes get a backslash, while the apostrophe and
  // the Ω pass unchanged.
  EXPECT_EQ(vesperia::activity::set_activity_call("Baldur's Gate 3 \"Ω\""),
            "window.__VESPERIA_DESKTOP__ && "
            "window.__VESPERIA_DESKTOP__.setActivity({\"name\":\"Baldur's Gate 3 \\\"Ω\\\"\"});");
}

TEST_F(ActivityTest, WatcherScansNothingWhileSharingIsOff) {
  make_activity(5ms);
  set_running({{40, "Counter-Strike 2"}});
  ASSERT_TRUE(activity->start(app));
  std::this_thread::sleep_for(150ms);  // thirty intervals
  EXPECT_EQ(scans, 0);

  vesperia::activity::set_sharing(app, true);
  ASSERT_TRUE(eventually([&] { return logged("Counter-Strike 2"); }));
  ASSERT_TRUE(eventually([&] { return scans >= 3; }));  // every interval while on

  vesperia::activity::set_sharing(app, false);
  const int at_switch = scans;
  std::this_thread::sleep_for(150ms);
  EXPECT_LE(scans, at_switch + 1);  // at most the scan already under way
  activity->stop();
  // Three scripts for dozens of possible scans: an unchanged game is not sent again, and a scan
  // caught by the switch must not send its game after the final null.
  EXPECT_EQ(site->scripts, (std::vector<std::string>{kNull, call_with("Counter-Strike 2"), kNull}));
}

TEST_F(ActivityTest, WatcherFollowsGamesAsTheyStartAndQuit) {
  make_activity(5ms);
  ASSERT_TRUE(activity->start(app));
  vesperia::activity::set_sharing(app, true);
  set_running({{40, "Counter-Strike 2"}});
  ASSERT_TRUE(eventually([&] { return logged("Counter-Strike 2"); }));
  set_running({{40, "Counter-Strike 2"}, {41, "Elden Ring"}});
  // A second game changes nothing that is shown, so there is no log line to wait for. Once three
  // more scans have begun, at least one has run to its end with both games in the list, and Elden
  // Ring is known before the first game quits.
  const int later = scans + 3;
  ASSERT_TRUE(eventually([&] { return scans >= later; }));
  set_running({{41, "Elden Ring"}});
  ASSERT_TRUE(eventually([&] { return logged("Elden Ring"); }));
  set_running({});
  ASSERT_TRUE(eventually([&] { return logged("no game"); }));
  vesperia::activity::set_sharing(app, false);
  activity->stop();

  std::vector<std::string> messages;
  // The first "] " in a line is the one after the module name, since the level's bracket is
  // followed directly by another bracket.
  for (const auto& line : activity_lines()) messages.push_back(line.substr(line.find("] ") + 2));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"activity: looking for games", "activity: Counter-Strike 2",
                                      "activity: Elden Ring", "activity: no game",
                                      "activity: not shared, stopped"}));
  // The two nulls at the end have different causes: no game is left, then sharing is switched off,
  // which sends null even if the page already has it.
  EXPECT_EQ(site->scripts, (std::vector<std::string>{kNull, call_with("Counter-Strike 2"),
                                                     call_with("Elden Ring"), kNull, kNull}));
}

TEST_F(ActivityTest, ASwitchWakesTheWatcherAtOnce) {
  // With an hour between scans, only a wake-up by the switch can bring the game within the ten
  // seconds that eventually waits.
  make_activity(1h);
  set_running({{40, "Rust"}});
  ASSERT_TRUE(activity->start(app));
  vesperia::activity::set_sharing(app, true);
  ASSERT_TRUE(eventually([&] { return logged("Rust"); }));
  // Off and on again ends the hour-long wait: a fresh scan finds the game again.
  vesperia::activity::set_sharing(app, false);
  vesperia::activity::set_sharing(app, true);
  // The five lines are looking, Rust, not shared, looking, Rust; the last one needs a second scan,
  // since switching off cleared the record.
  ASSERT_TRUE(eventually([&] { return activity_lines().size() == 5; }));
  activity->stop();
  EXPECT_EQ(activity_lines().back(), "[INFO][vesperia_desktop_lib::activity] activity: Rust");
}

TEST(ActivityStart, StartUpRegistersItAndEachSitePageLoadLearnsTheSharedGame) {
  fake::LogCapture log;
  fake::FakeApp app;
  ASSERT_TRUE(vesperia::setup(app, vesperia::LaunchClock::now()).ok());
  const auto activity = app.states().state<Activity>();
  ASSERT_TRUE(activity);
  vesperia::activity::stop(app);  // this test plays the watcher's part itself

  auto site = app.fake_window(vesperia::frame::kMainLabel)->view(vesperia::frame::kSiteLabel);
  ASSERT_TRUE(site->config.on_page_load_finished);
  const auto load = [&] { site->config.on_page_load_finished(*site, "http://127.0.0.1:8710/"); };
  load();
  {
    std::lock_guard guard(activity->lock);
    activity->record.shared = true;
    apply_scan(activity->record, {{90, "Warframe"}});
  }
  load();
  {
    std::lock_guard guard(activity->lock);
    activity->record.shared = false;  // a game learnt, but no longer shared
  }
  load();
  std::vector<std::string> activity_calls;  // other modules speak to the page after loads too
  for (const auto& script : site->scripts) {
    if (script.find("setActivity") != std::string::npos) activity_calls.push_back(script);
  }
  // One call for each of the three loads. Changing the record by hand sends nothing, so the page
  // learns the game only from the load handler, which checks shared before it names one.
  EXPECT_EQ(activity_calls, (std::vector<std::string>{kNull, call_with("Warframe"), kNull}));
}

TEST(ActivityStart, RegistersOnceAndStopsCleanly) {
  fake::FakeApp app;
  ASSERT_TRUE(vesperia::activity::start(app).ok());
  const auto first = app.states().state<Activity>();
  ASSERT_TRUE(first);
  // A second start succeeds but keeps the registered instance, so pointers already handed out stay
  // the current ones.
  ASSERT_TRUE(vesperia::activity::start(app).ok());
  EXPECT_EQ(app.states().state<Activity>(), first);
  vesperia::activity::stop(app);
  // Stopping again after the watcher has ended must return without harm, because more than one
  // path may ask for it.
  vesperia::activity::stop(app);
}

}  // namespace
