// Game activity with the real app: a program of the test's own runs under a game's name, the dev
// site lets the app share it, and the site page is told.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// Another user's processes, which only root can start. Root's programs may look into any
// process, so the app runs without that right, as an ordinary user's app would: it cannot read
// where another user's program links, only its command line and the kernel's name for it.
class OtherUsersActivityTest : public ActivityTest {
 protected:
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  static constexpr const char* kWithoutInspection = "--bounding-set=-sys_ptrace";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run programs as another user";
    ActivityTest::SetUp();
    // A user id no account has.
    for (uid_ = 61000; ::getpwuid(uid_); ++uid_) {
    }
    char name[] = "/tmp/vesperia-other-user-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    programs_ = name;
    ::chmod(name, 0755);  // the other user runs programs from it
  }
  void TearDown() override {
    if (!programs_.empty()) std::filesystem::remove_all(programs_);
    ActivityTest::TearDown();
  }

  // The idle program copied as `name`, run by the other user with `first_argument` as its
  // first argument.
  e2e::Process start_as_other_user(const std::string& name, const std::string& first_argument) {
    const auto program = programs_ / name;
    std::filesystem::copy_file(IDLE_CHILD_PATH, program);
    ::chmod(program.c_str(), 0755);
    const auto id = std::to_string(uid_);
    auto started = e2e::Process::start(
        session(), {kSetpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups", "/bin/bash", "-c",
                    R"(exec -a "$0" "$1")", first_argument, program.string()});
    if (!started) throw std::runtime_error("the program did not start: " + started.error());
    return std::move(*started);
  }

  e2e::Process launch_without_inspection(const e2e::Environment& env) {
    auto started =
        e2e::Process::start(session(), {kSetpriv, kWithoutInspection, VESPERIA_BINARY}, env);
    if (!started) throw std::runtime_error("the app did not start: " + started.error());
    return std::move(*started);
  }

  // Whether a program without the right to inspect can read where process `pid` links.
  bool link_readable_without_inspection(int pid) {
    auto reader = e2e::Process::start(session(), {kSetpriv, kWithoutInspection, "/usr/bin/readlink",
                                                  "/proc/" + std::to_string(pid) + "/exe"});
    return reader && reader->wait_exit(std::chrono::seconds(10)) == 0;
  }

  uid_t uid_ = 0;
  std::filesystem::path programs_;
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

TEST_F(OtherUsersActivityTest, CountOnlyWhenTheKernelNamesTheirProgramAKnownGame) {
  ASSERT_TRUE(set_viewer({{"shareActivity", true}}));
  // Its first argument names a game of a Steam library; its program is no game.
  auto poser =
      start_as_other_user("idle", "/home/ana/.steam/steam/steamapps/common/Hades II/Hades2.exe");
  // Its program is Counter-Strike 2's Linux build; its first argument says otherwise.
  auto cs2 = start_as_other_user("cs2", "/usr/bin/sleep");
  ASSERT_FALSE(link_readable_without_inspection(cs2.pid()));
  auto app = launch_without_inspection({{"VESPERIA_ACTIVITY_INTERVAL_MS", "300"}});

  ASSERT_TRUE(wait_line("activity: Counter-Strike 2")) << log() << app.stderr_text();
  EXPECT_TRUE(wait_event({{"activity", game("Counter-Strike 2")}, {"page", "/"}}));
  // With the game gone only the poser runs: no game.
  cs2.terminate();
  ASSERT_TRUE(wait_line("activity: no game")) << log();
  std::this_thread::sleep_for(1s);  // a few more scans
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"activity: looking for games", "activity: Counter-Strike 2",
                                      "activity: no game"}));
}

}  // namespace
