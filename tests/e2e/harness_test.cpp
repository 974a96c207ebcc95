// Proves the end-to-end harness against real parts: an X server with a window manager, a private
// bus, the dev site, and ordinary X clients standing in for the app.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#include "e2e/support/e2e.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Runs ordinary programs through the harness's sessions, displays and processes and checks what
// comes back, from the environment a program sees to the pixels its window shows. The helpers that
// read /proc judge what is alive without asking the harness, so a test can destroy a session or a
// process and then look for what is left. Session tests start a session with the parts they need,
// while the fixtures further on hold one for each test, which the programs and the display
// connection depend on. Effects that arrive through another program, such as the window manager,
// are polled for up to this timeout, so a passing test rarely waits that long.
constexpr auto kTimeout = 30s;

// Zombies count as gone: nothing here reaps orphans, and a zombie runs no code.
std::optional<std::pair<char, pid_t>> state_and_group(const std::filesystem::path& proc_entry) {
  // The program name stands in parentheses and may itself hold spaces or a ')', so parsing starts
  // after the last one: "42 (a) b) S 1 42" leaves " S 1 42", which gives state S and group 42.
  // Text without a ')', such as an empty read, gives no result.
  const std::string stat = read_file(proc_entry / "stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  char state = 0;
  pid_t parent = 0, group = 0;
  // The parent is read just to step over it, as the group is the field after it.
  if (!(fields >> state >> parent >> group)) return std::nullopt;
  return std::pair{state, group};
}

// An entry that could not be read counts as not live, the same as a zombie (Z) or a dead process
// (X).
bool is_live(const std::optional<std::pair<char, pid_t>>& entry) {
  return entry && entry->first != 'Z' && entry->first != 'X';
}

bool process_exists(pid_t pid) {
  return is_live(state_and_group("/proc/" + std::to_string(pid)));
}

// A group can outlive its leader, so every entry of /proc is examined rather than the leader's
// alone. A group's number is its leader's pid, which is what the tests pass in.
bool group_exists(pid_t group) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto found = state_and_group(entry.path());
    if (is_live(found) && found->second == group) return true;
  }
  return false;
}

// Pids of every process on the machine whose environment holds `entry` ("NAME=value").
std::set<pid_t> processes_with_environment_entry(const std::string& entry) {
  std::set<pid_t> found;
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename();
    // Names made of digits alone are pids. The others, such as "self", must be skipped here
    // because std::stoi below would throw on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = read_file(dir.path() / "environ");
    std::size_t start = 0;
    // Each variable ends with a NUL, so "A=1", NUL, "B=2", NUL is compared as the ranges 0 to 3
    // and 4 to 7. Whole entries are compared, so a value that merely begins with the wanted one
    // does not match.
    for (std::size_t end = environ.find('\0'); end != std::string::npos;
         start = end + 1, end = environ.find('\0', start)) {
      if (environ.compare(start, end - start, entry) == 0) found.insert(std::stoi(name));
    }
  }
  return found;
}

// Sets a variable in the runner's environment for one test.
class ScopedEnv {
 public:
  // Changes the environment of the whole test process, so it must be constructed before the
  // session that is to see the value.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // A variable that was set to an empty text is set to it again, and one that was not set at all
  // is removed; the optional keeps the two cases apart.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  // A copy would restore the variable a second time, possibly after another change to it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The pointer is kept, not the text, so the name must outlive this object; a string literal
  // does.
  const char* name_;
  std::optional<std::string> old_;
};

// Fields left out keep their defaults, so both sets of options get the default display server.
const SessionOptions kDisplayOnly{.window_manager = false, .dbus = false, .devsite = false};
const SessionOptions kDesktop{.window_manager = true, .dbus = false, .devsite = false};

TEST(SessionTest, GivesProgramsAPrivateDesktopAndLeavesNothingBehind) {
  // Both values are planted before the session starts, to show that it does not pass on the
  // runner's own: DISPLAY must be replaced and XDG_DATA_DIRS must be absent.
  const ScopedEnv runner_display("DISPLAY", ":4242");
  const ScopedEnv runner_data_dirs("XDG_DATA_DIRS", "/runner/share");
  // These outlive the inner block on purpose: the session is destroyed at its closing brace, and
  // the checks after it need the pids, the folder and the entry.
  std::vector<pid_t> services;
  std::filesystem::path folder;
  std::string runtime_entry;
  {
    auto session = Session::start();
    ASSERT_TRUE(session) << session.error();
    const Environment& env = session->env();
    EXPECT_EQ(env.at("DISPLAY"), session->display());
    EXPECT_NE(session->display(), ":4242");
    EXPECT_FALSE(env.contains("XDG_DATA_DIRS"));
    EXPECT_EQ(env.at("HOME"), session->home().string());
    EXPECT_EQ(env.at("XDG_CONFIG_HOME"), session->config_home().string());
    EXPECT_EQ(env.at("XDG_STATE_HOME"), session->state_home().string());
    EXPECT_EQ(env.at("DBUS_SESSION_BUS_ADDRESS"), session->dbus_address());
    EXPECT_EQ(env.at("GDK_BACKEND"), "x11");
    EXPECT_EQ(env.at("NO_AT_BRIDGE"), "1");
    for (const auto& dir : {session->config_home(), session->state_home(), session->data_home(),
                            session->cache_home()})
      EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    struct stat runtime {};
    ASSERT_EQ(::stat(session->runtime_dir().c_str(), &runtime), 0);
    // The mask leaves the permission bits, without the file type that st_mode also holds. The
    // runtime directory must be open to its owner alone.
    EXPECT_EQ(runtime.st_mode & 0777, 0700u);

    services = session->service_pids();
    folder = session->folder();
    // Children inherit this variable, so it marks the session's processes even when they have
    // moved to a group of their own.
    runtime_entry = "XDG_RUNTIME_DIR=" + session->runtime_dir().string();
    EXPECT_EQ(services.size(), 4u);
    for (const pid_t pid : services) EXPECT_TRUE(process_exists(pid)) << pid;
    // The leak check below looks for this entry; it must see the running services.
    const auto tagged = processes_with_environment_entry(runtime_entry);
    for (const pid_t pid : services) EXPECT_TRUE(tagged.contains(pid)) << pid;
  }
  // A service may be gone while a child of its own still runs in its group, so both are checked.
  // The search by environment entry then covers processes that left the group.
  for (const pid_t pid : services) {
    EXPECT_FALSE(process_exists(pid)) << pid;
    EXPECT_FALSE(group_exists(pid)) << pid;
  }
  EXPECT_TRUE(processes_with_environment_entry(runtime_entry).empty());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(SessionTest, AWaylandDesktopHasNoXDisplayShowsItsScreenAndLeavesNothingBehind) {
  std::vector<pid_t> services;
  std::string runtime_entry;
  {
    auto session =
        Session::start({.display_server = DisplayServer::wayland, .dbus = false, .devsite = false});
    ASSERT_TRUE(session) << session.error();
    const Environment& env = session->env();
    EXPECT_TRUE(session->is_wayland());
    EXPECT_FALSE(env.contains("DISPLAY"));
    EXPECT_FALSE(env.contains("XAUTHORITY"));
    EXPECT_EQ(env.at("WAYLAND_DISPLAY"), session->wayland_display());
    EXPECT_EQ(env.at("GDK_BACKEND"), "wayland");
    // The display's name is also the name of the compositor's socket in the runtime directory,
    // where Wayland clients look for it.
    EXPECT_TRUE(std::filesystem::exists(session->runtime_dir() / session->wayland_display()));
    const auto shot = wayland_screenshot(*session);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->width, 1920);
    EXPECT_EQ(shot->height, 1080);
    EXPECT_EQ(shot->at(960, 600), kWaylandBackground);  // drawn before the session is handed over

    services = session->service_pids();
    runtime_entry = "XDG_RUNTIME_DIR=" + session->runtime_dir().string();
    // With the bus and the dev site off, the compositor is the one service left.
    ASSERT_EQ(services.size(), 1u);
    // The compositor's own helpers (its shell's panel, its keyboard) run with the session too.
    EXPECT_GE(processes_with_environment_entry(runtime_entry).size(), 2u);
  }
  for (const pid_t pid : services) EXPECT_FALSE(group_exists(pid)) << pid;
  EXPECT_TRUE(processes_with_environment_entry(runtime_entry).empty());
}

// Chromium's sandbox refuses root, so only a root runner switches it off; GTK needs nothing more.
TEST(SessionTest, EachEngineGetsItsPlatformAccessibilityAndSandboxSettings) {
  // Each row gives the complete set of variables expected. WebKitGTK gets none even with every
  // fact true, while Qt WebEngine with the default facts still needs its platform named.
  const struct {
    Engine engine;
    EngineSessionFacts facts;
    Environment expected;
  } cases[] = {
      {Engine::webkit_gtk, {.wayland = true, .accessibility = true, .as_root = true}, {}},
      {Engine::qt_webengine, {}, {{"QT_QPA_PLATFORM", "xcb"}}},
      {Engine::qt_webengine,
       {.wayland = true, .accessibility = true, .as_root = true},
       {{"QT_QPA_PLATFORM", "wayland"},
        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
        {"AT_SPI_BUS_ADDRESS", ""},
        {"QTWEBENGINE_DISABLE_SANDBOX", "1"}}},
  };
  // Whole maps are compared, so a variable too many fails as well as one missing.
  for (const auto& c : cases)
    EXPECT_EQ(engine_session_environment(c.engine, c.facts), c.expected) << engine_name(c.engine);
  auto session =
      Session::start({.display_server = DisplayServer::wayland, .dbus = false, .devsite = false});
  ASSERT_TRUE(session) << session.error();
  // The same function, given this runner's facts, says what a real session must hold. A variable
  // missing there makes at() throw, which fails the test.
  const auto wanted = engine_session_environment(
      engine(), {.wayland = true, .accessibility = false, .as_root = ::geteuid() == 0});
  for (const auto& [name, value] : wanted) EXPECT_EQ(session->env().at(name), value) << name;
}

TEST(SessionTest, DisplayAdmitsOnlyProgramsWithTheSessionsCookie) {
  auto session = Session::start(kDisplayOnly);
  ASSERT_TRUE(session) << session.error();
  auto admitted = Process::start(*session, {"xdpyinfo"});
  // An empty authority file leaves this client with no cookie to offer, while it still knows the
  // display's address.
  auto refused = Process::start(*session, {"xdpyinfo"}, {{"XAUTHORITY", "/dev/null"}});
  ASSERT_TRUE(admitted && refused) << admitted.error() << refused.error();
  EXPECT_EQ(admitted->wait_exit(kTimeout), 0) << admitted->stderr_text();
  // A client that is still running at the timeout has no exit code; value_or turns that into 0,
  // which fails the check, so a hang does not pass for a refusal.
  EXPECT_NE(refused->wait_exit(kTimeout).value_or(0), 0);
}

TEST(SessionTest, BusAnswersProgramsOfTheSession) {
  auto session = Session::start({.window_manager = false, .dbus = true, .devsite = false});
  ASSERT_TRUE(session) << session.error();
  // An address inside the session's own runtime directory shows that this is not the runner's bus.
  EXPECT_NE(session->dbus_address().find(session->runtime_dir().string()), std::string::npos);
  auto names = Process::start(
      *session, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.ListNames"});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->wait_exit(kTimeout), 0) << names->stderr_text();
  EXPECT_NE(names->stdout_text().find("\"org.freedesktop.DBus\""), std::string::npos);
}

// Whatever services the host has installed (a notification daemon, for one), none can be started
// on the session's bus: a test meets only what it started itself.
TEST(SessionTest, BusActivatesNoServiceOfTheHost) {
  auto session = Session::start({.window_manager = false, .dbus = true, .devsite = false});
  ASSERT_TRUE(session) << session.error();
  auto names = Process::start(
      *session, {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                 "org.freedesktop.DBus.ListActivatableNames"});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(names->wait_exit(kTimeout), 0) << names->stderr_text();
  const auto listed = names->stdout_text();
  EXPECT_NE(listed.find("\"org.freedesktop.DBus\""), std::string::npos) << listed;
  // dbus-send puts each name between quotes, so two quotes mean exactly one name: the bus itself,
  // found just above.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '"'), 2) << listed;
}

TEST(SessionTest, DevSiteRecordsRequestsAndTakesAnswers) {
  auto session = Session::start({.window_manager = false, .dbus = false, .devsite = true});
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(session->site_url().starts_with("http://127.0.0.1:")) << session->site_url();

  // The answer is registered for the path alone, and the request below adds a query to it: status
  // 418 coming back shows that the query plays no part in the match.
  const auto answer = http_post_json(session->site_url() + "/__dev/answer",
                                     R"({"path": "/harness-probe", "status": 418})");
  ASSERT_EQ(answer.status, 200) << answer.error << answer.body;
  const auto probe = http_get(session->site_url() + "/harness-probe?from=harness");
  EXPECT_EQ(probe.status, 418) << probe.error;
  const auto requests = http_get(session->site_url() + "/__dev/requests");
  ASSERT_EQ(requests.status, 200) << requests.error;
  // The closing quote right after the path shows that the request was recorded without its query.
  EXPECT_NE(requests.body.find(R"("path":"/harness-probe")"), std::string::npos) << requests.body;
}

TEST(HttpTest, NoServerIsAnErrorValue) {
  // A port that was free a moment ago: nothing answers there.
  auto session = Session::start(kDisplayOnly);
  ASSERT_TRUE(session) << session.error();
  const auto response = http_get("http://127.0.0.1:1/nothing");
  // Status 0 stands for no HTTP answer at all, with the reason in error, so callers can tell it
  // from a status the server sent.
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.error.empty());
}

// A session with a window manager, for tests on ordinary X clients.
class DesktopTest : public ::testing::Test {
 protected:
  // The display is opened from the running session, so the session must come first. A failed
  // ASSERT leaves SetUp with an optional still empty, and GoogleTest then skips the test's body.
  void SetUp() override {
    auto started = Session::start(kDesktop);
    ASSERT_TRUE(started) << started.error();
    session_.emplace(std::move(*started));
    auto opened = Display::open(*session_);
    ASSERT_TRUE(opened) << opened.error();
    display_.emplace(std::move(*opened));
  }

  // Valid once SetUp has succeeded, as the optional is dereferenced without a check.
  Session& session() { return *session_; }
  Display& display() { return *display_; }

  // Starts `argv` and waits for its top-level window called `title`.
  std::optional<WindowId> show(std::optional<Process>& process,
                               const std::vector<std::string>& argv, const std::string& title) {
    auto started = Process::start(session(), argv);
    EXPECT_TRUE(started) << started.error();
    if (!started) return std::nullopt;
    // The process moves into the caller's optional because destroying it stops the program, and
    // its window would go with it.
    process.emplace(std::move(*started));
    auto window = display().wait_for_window(title, kTimeout);
    EXPECT_TRUE(window) << "no window '" << title << "'\n" << process->stderr_text();
    // EXPECT lets the helper carry on and return an empty value on a timeout, so callers must
    // assert on the result before they use the window.
    return window;
  }

  std::optional<WindowId> show_message(std::optional<Process>& process) {
    return show(process, {"xmessage", "-bw", "0", "-title", "harness-smoke", "hello"},
                "harness-smoke");
  }

 private:
  // Members are destroyed in reverse order, so the display connection closes before the session's
  // X server goes. Keep the session declared first.
  std::optional<Session> session_;
  std::optional<Display> display_;
};

TEST_F(DesktopTest, WindowIsFoundShownMeasuredAndCaptured) {
  std::optional<Process> message;
  const auto window = show_message(message);
  ASSERT_TRUE(window);
  EXPECT_EQ(display().title(*window), "harness-smoke");
  EXPECT_TRUE(wait_until([&] { return display().is_viewable(*window); }, kTimeout));

  const auto area = display().geometry(*window);
  ASSERT_TRUE(area);
  EXPECT_GT(area->width, 0);
  EXPECT_GT(area->height, 0);
  EXPECT_GE(area->x, 0);
  EXPECT_GE(area->y, 0);
  EXPECT_LE(area->x + area->width, 1920);
  EXPECT_LE(area->y + area->height, 1080);

  const auto shot = display().screenshot(*window);
  ASSERT_TRUE(shot) << shot.error();
  // The sizes are equal because the window lies wholly on the screen, as checked above; a window
  // hanging over the edge gives a smaller image.
  EXPECT_EQ(shot->width, area->width);
  EXPECT_EQ(shot->height, area->height);
  const std::set<std::uint32_t> colours(shot->pixels.begin(), shot->pixels.end());
  EXPECT_GE(colours.size(), 2u) << "the text should stand out from the background";

  const auto png = session().folder() / "message.png";
  ASSERT_TRUE(shot->save_png(png));
  // These are the eight bytes that open every PNG file. None of them is zero, so the literal is
  // compared in full.
  EXPECT_TRUE(read_file(png).starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(DesktopTest, CloseRequestEndsTheProgram) {
  std::optional<Process> message;
  const auto window = show_message(message);
  ASSERT_TRUE(window);
  ASSERT_TRUE(display().request_close(*window));
  // Any exit code will do; what fails here is a program that still runs at the timeout.
  EXPECT_TRUE(message->wait_exit(kTimeout).has_value());
  EXPECT_TRUE(wait_until([&] { return display().find_windows({}).empty(); }, kTimeout));
}

TEST_F(DesktopTest, IconifiedWindowComesBackWhenActivated) {
  std::optional<Process> message;
  const auto window = show_message(message);
  ASSERT_TRUE(window);
  ASSERT_TRUE(display().iconify(*window));
  EXPECT_TRUE(wait_until([&] { return display().is_iconic(*window); }, kTimeout));
  EXPECT_TRUE(display().net_wm_state(*window).contains("_NET_WM_STATE_HIDDEN"));
  EXPECT_FALSE(display().is_viewable(*window));

  ASSERT_TRUE(display().activate(*window));
  // Both conditions must hold at the same moment, since leaving the iconic state and becoming the
  // active window are separate changes.
  EXPECT_TRUE(wait_until(
      [&] { return !display().is_iconic(*window) && display().active_window() == window; },
      kTimeout));
  EXPECT_TRUE(display().is_viewable(*window));
}

TEST_F(DesktopTest, MaximizeAndMoveResizeGoThroughTheWindowManager) {
  std::optional<Process> message;
  const auto window = show_message(message);
  ASSERT_TRUE(window);
  // Maximised here means both axes, so a window that has lost just one of the two states already
  // counts as restored.
  const auto maximized = [&] {
    const auto state = display().net_wm_state(*window);
    return state.contains("_NET_WM_STATE_MAXIMIZED_VERT") &&
           state.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  ASSERT_TRUE(display().toggle_maximize(*window));
  EXPECT_TRUE(wait_until(maximized, kTimeout));
  ASSERT_TRUE(display().toggle_maximize(*window));
  EXPECT_TRUE(wait_until([&] { return !maximized(); }, kTimeout));

  const Rect wanted{.x = 100, .y = 120, .width = 400, .height = 300};
  ASSERT_TRUE(display().move_resize(*window, wanted.x, wanted.y, wanted.width, wanted.height));
  // The window manager carries out the request in its own time, so the geometry is polled until it
  // equals the wanted one.
  EXPECT_TRUE(wait_until([&] { return display().geometry(*window) == wanted; }, kTimeout))
      << *display().geometry(*window);
}

TEST_F(DesktopTest, WindowPartlyOffScreenIsCapturedFromTheScreen) {
  std::optional<Process> message;
  const auto window = show_message(message);
  ASSERT_TRUE(window);
  const Rect overhanging{.x = 1800, .y = 100, .width = 300, .height = 200};
  ASSERT_TRUE(display().move_resize(*window, overhanging.x, overhanging.y, overhanging.width,
                                    overhanging.height));
  ASSERT_TRUE(wait_until([&] { return display().geometry(*window) == overhanging; }, kTimeout))
      << *display().geometry(*window);
  const auto shot = display().screenshot(*window);
  ASSERT_TRUE(shot) << shot.error();
  // The window spans x 1800 to 2100 on a screen 1920 wide, so 1920 - 1800 = 120 columns can be
  // captured. From y 100 to 300 it fits, so the height stays 200.
  EXPECT_EQ(shot->width, 120);
  EXPECT_EQ(shot->height, 200);
}

// xev prints every event its window receives, which shows what the synthetic input delivered.
TEST_F(DesktopTest, ClicksAndKeysReachTheWindow) {
  std::optional<Process> xev;
  const auto window = show(xev, {"xev", "-geometry", "300x300"}, "Event Tester");
  ASSERT_TRUE(window);
  // Counts matches in all that xev has printed since it started, so the wanted counts add up from
  // one step to the next.
  const auto events_seen = [&](const std::string& pattern, std::size_t count) {
    return wait_until(
        [&] {
          // The regex iterators refer to the string and the pattern rather than copy them, so both
          // need to be named variables that outlive the count.
          const std::string text = xev->stdout_text();
          const std::regex re(pattern);
          return static_cast<std::size_t>(std::distance(
                     std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator())) >=
                 count;
        },
        kTimeout);
  };
  // xev spreads one event over several lines, and "." does not match a line break, so each \n in
  // the pattern steps to the next line of the same event.
  const std::string press_at_200_150 = R"(ButtonPress event.*\n.*\(200,150\).*\n.*button 1,)";

  ASSERT_TRUE(display().click(*window, 200, 150));
  EXPECT_TRUE(events_seen(press_at_200_150, 1)) << xev->stdout_text();
  ASSERT_TRUE(display().double_click(*window, 200, 150));
  // One press from the single click and two from the double click make three.
  EXPECT_TRUE(events_seen(press_at_200_150, 3)) << xev->stdout_text();

  ASSERT_TRUE(display().activate(*window));
  // The key press names no window and goes to the one with the focus, so it must wait until xev's
  // has it.
  ASSERT_TRUE(wait_until([&] { return display().active_window() == window; }, kTimeout));
  ASSERT_TRUE(display().key(XK_a, Modifier::control));
  // State 0x4 is the Control modifier, and keysym 0x61 is the letter a. The press of the Control
  // key itself has another keysym and does not match.
  EXPECT_TRUE(
      events_seen(R"(KeyPress event.*\n.*\n.*state 0x4, keycode \d+ \(keysym 0x61, a\))", 1))
      << xev->stdout_text();
}

// Gives each test a session with a display and no window manager, bus or dev site, which is enough
// to run programs in.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Session::start(kDisplayOnly);
    ASSERT_TRUE(started) << started.error();
    session_.emplace(std::move(*started));
  }
  Session& session() { return *session_; }

 private:
  std::optional<Session> session_;
};

TEST_F(ProcessTest, ReportsHowTheProgramEnded) {
  // A program ended by a signal reports 128 plus the signal's number, as shells do: 143 for
  // SIGTERM (15) and 137 for SIGKILL (9). In the scripts $$ is the shell itself, so the signal
  // ends the very process that was started.
  const struct {
    std::string script;
    int exit_code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto process = Process::start(session(), {"sh", "-c", c.script});
    ASSERT_TRUE(process) << process.error();
    EXPECT_EQ(process->wait_exit(kTimeout), c.exit_code) << c.script;
    EXPECT_FALSE(process->running()) << c.script;
  }
}

TEST_F(ProcessTest, RunsInTheSessionWithItsOutputInFiles) {
  auto process =
      Process::start(session(), {"sh", "-c", "echo \"$PROBE in $(pwd)\"; echo complaint >&2"},
                     {{"PROBE", "extra-variable"}});
  ASSERT_TRUE(process) << process.error();
  ASSERT_EQ(process->wait_exit(kTimeout), 0);
  EXPECT_EQ(process->stdout_text(), "extra-variable in " + session().home().string() + "\n");
  EXPECT_EQ(process->stderr_text(), "complaint\n");
  // The matching line comes back whole but without its line break, hence the last character taken
  // off the expected text. The pattern needs to match just a part of the line.
  EXPECT_EQ(wait_for_file_line(process->stdout_path(), std::regex("variable"), kTimeout),
            process->stdout_text().substr(0, process->stdout_text().size() - 1));
}

TEST_F(ProcessTest, MissingProgramIsAnErrorValue) {
  const auto process = Process::start(session(), {"no-such-program-e2e"});
  // A program that cannot be found fails in start itself, with its name in the error, rather than
  // as a started process with an exit code.
  ASSERT_FALSE(process);
  EXPECT_NE(process.error().find("no-such-program-e2e"), std::string::npos);
}

TEST_F(ProcessTest, TerminateSignalsTheProgram) {
  auto process = Process::start(session(), {"sleep", "600"});
  ASSERT_TRUE(process) << process.error();
  EXPECT_TRUE(process->running());
  process->terminate();
  // sleep does not handle SIGTERM, so the signal ends it and the code is 143.
  EXPECT_EQ(process->wait_exit(kTimeout), 128 + SIGTERM);
}

TEST_F(ProcessTest, DestroyingStopsWhatTheProgramLeftInItsGroup) {
  pid_t leader = 0;
  pid_t left_behind = 0;
  {
    // The shell exits at once; its background sleep stays in the group.
    auto process = Process::start(session(), {"sh", "-c", "sleep 600 & echo $!"});
    ASSERT_TRUE(process) << process.error();
    // The leader has already exited and been waited for here, yet its group lives on through the
    // sleep: the case the destructor has to handle.
    ASSERT_EQ(process->wait_exit(kTimeout), 0);
    const auto line = wait_for_file_line(process->stdout_path(), std::regex("^[0-9]+$"), kTimeout);
    ASSERT_TRUE(line);
    // The leader's pid is also the group's number, needed once the process object is gone.
    leader = process->pid();
    left_behind = std::stoi(*line);
    // Without this check, a sleep that had ended by itself would let the checks after the block
    // pass for nothing.
    ASSERT_TRUE(process_exists(left_behind));
  }
  EXPECT_FALSE(process_exists(left_behind));
  EXPECT_FALSE(group_exists(leader));
}

// Stand-ins named as the engines' processes (links to the shell, so each keeps running and shows
// its switches): WebKit's page process is the app's child; Chromium's renderers are children of
// its zygote, which rewrites each one's command line into a single string, and its other helpers
// are no page processes.
TEST_F(ProcessTest, EngineProcessesAreTheAppsPageProcessesOfEitherEngine) {
  const auto bin = session().home() / "bin";
  std::filesystem::create_directories(bin);
  for (const char* name : {"WebKitWebProcess", "QtWebEngineProcess"})
    std::filesystem::create_symlink("/bin/bash", bin / name);
  // "sleep; :" keeps each shell from becoming the sleep it runs.
  const std::string script = R"(
    WebKitWebProcess -c 'echo $$ > webkit.pid; sleep 600; :' page &
    export TYPE=--type=renderer
    QtWebEngineProcess -c '
      QtWebEngineProcess -c "echo \$\$ > first.pid; sleep 600; :" renderer $TYPE &
      sleep 0.1
      QtWebEngineProcess -c "echo \$\$ > second.pid; sleep 600; :" "renderer $TYPE --lang=es" &
      sleep 600; :' zygote --type=zygote &
    QtWebEngineProcess -c 'sleep 600; :' gpu --type=gpu-process &
    QtWebEngineProcess -c 'sleep 600; :' 'utility --type=renderer-like' &
    wait)";
  // The links' folder comes first in PATH, so the script's engine names resolve to them. The
  // renderer switch reaches the inner shells through $TYPE, because the zygote's command line
  // contains its script, and the switch written out there would appear in it. The escaped \$\$ is
  // expanded by each renderer's shell and not by the zygote's, so each file holds the renderer's
  // own pid.
  auto app = Process::start(session(), {"bash", "-c", script},
                            {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(app) << app.error();
  // Gives 0 when no pid is written in time, so the assertion below can test all three at once. The
  // scripts write to relative paths, which land in the session's home, where programs start.
  const auto pid_in = [&](const char* file) {
    const auto line = wait_for_file_line(session().home() / file, std::regex("^[0-9]+$"), kTimeout);
    return line ? static_cast<pid_t>(std::stol(*line)) : 0;
  };
  const pid_t webkit = pid_in("webkit.pid"), first = pid_in("first.pid"),
              second = pid_in("second.pid");
  ASSERT_TRUE(webkit && first && second) << app->stderr_text();
  EXPECT_TRUE(wait_until(
      [&] {
        // Equality leaves no room for extra processes: the zygote, the GPU process and the
        // utility, whose switch merely begins like a renderer's, must all be left out. The order
        // counts too, and the script's short sleep starts the first renderer before the second.
        return engine_processes(app->pid(), Engine::webkit_gtk) == std::vector{webkit} &&
               engine_processes(app->pid(), Engine::qt_webengine) == std::vector{first, second};
      },
      kTimeout))
      << engine_processes(app->pid(), Engine::webkit_gtk).size() << " "
      << engine_processes(app->pid(), Engine::qt_webengine).size();
  for (const pid_t service : session().service_pids())
    EXPECT_TRUE(engine_processes(service, Engine::qt_webengine).empty());
}

}  // namespace
}  // namespace e2e
