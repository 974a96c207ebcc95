// The tray icon and push-to-talk of the real app: a StatusNotifierWatcher of the test's own on
// the session's bus, the menu driven through its D-Bus interface, and real X key events.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;

class TrayTest : public AppFixture {
 protected:
  // Starts the test's watcher and waits until it owns its name on the bus.
  void start_watcher() {
    registrations_ = session().folder() / "registrations";
    watcher_.emplace(start_tray_watcher(registrations_));
  }

  std::vector<std::string> lines() const {
    std::istringstream in(e2e::read_file(registrations_));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The bus name the app's item registered under.
  std::string wait_for_item() {
    EXPECT_TRUE(e2e::wait_until([&] { return lines().size() >= 2; }, e2e::kStartTimeout));
    return lines().size() >= 2 ? lines()[1] : "";
  }

  struct Run {
    int code = -1;
    std::string out;
  };
  Run helper(std::vector<std::string> args) {
    args.insert(args.begin(), SNI_HELPER);
    auto started = e2e::Process::start(session(), args);
    if (!started) return {};
    const auto code = started->wait_exit(20s);
    return {code.value_or(-1), started->stdout_text()};
  }

  bool choose(const std::string& item, const std::string& label) {
    return helper({"menu", item, label}).code == 0;
  }

  // The check state (1, 0; -1 for a plain item) of the entry with the label.
  int check_state(const std::string& item, const std::string& label) {
    std::istringstream in(helper({"entries", item}).out);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (line.substr(0, tab) == label) return std::stoi(line.substr(tab + 1));
    }
    return -2;
  }

  void write_settings(const std::string& text) {
    std::filesystem::create_directories(paths().config_dir);
    std::ofstream(paths().config_dir / "settings.json") << text;
  }
  std::string settings() const { return e2e::read_file(paths().config_dir / "settings.json"); }

  bool settings_say(const std::string& fragment) {
    return e2e::wait_until([&] { return settings().find(fragment) != std::string::npos; }, 10s);
  }

  long site_loads(const std::string& path) {
    const auto requests = e2e::site_requests(session());
    return std::count_if(requests.begin(), requests.end(),
                         [&](const auto& r) { return r.path == path; });
  }

  std::filesystem::path registrations_;
  std::optional<e2e::Process> watcher_;
};

constexpr const char* kPushToTalkLabel = "Pulsar para hablar (F8) \u00B7 beta";

TEST_F(TrayTest, TheItemRegistersAndEveryMenuEntryActs) {
  start_watcher();
  auto app = launch();
  const auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  const auto item = wait_for_item();
  ASSERT_FALSE(item.empty());

  // The menu as a tray host reads it, check marks from the fresh settings.
  const auto listed = helper({"entries", item}).out;
  EXPECT_EQ(listed,
            "Abrir VESPERIA\t-1\nOcultar ventana\t-1\n\t-1\nIniciar con el sistema\t0\n"
            "Notificaciones de escritorio\t1\nAl cerrar, seguir en la bandeja\t1\n"
            "Al minimizar, ocultar en la bandeja\t0\n" +
                std::string(kPushToTalkLabel) +
                "\t0\n\t-1\nProbar una notificación\t-1\nRecargar\t-1\n"
                "Buscar actualizaciones\t-1\n\t-1\nSalir de VESPERIA\t-1\n");

  // Hidden from the menu, back with a primary click on the icon.
  ASSERT_TRUE(choose(item, "Ocultar ventana"));
  EXPECT_TRUE(e2e::wait_until([&] { return !display().is_viewable(*window); }, 10s));
  ASSERT_EQ(helper({"activate", item}).code, 0);
  EXPECT_TRUE(e2e::wait_until([&] { return display().is_viewable(*window); }, 10s));

  // Settings follow in the file and in the check marks.
  ASSERT_TRUE(choose(item, "Al cerrar, seguir en la bandeja"));
  EXPECT_TRUE(settings_say("\"closeToTray\": false"));
  EXPECT_EQ(check_state(item, "Al cerrar, seguir en la bandeja"), 0);
  ASSERT_TRUE(choose(item, "Notificaciones de escritorio"));
  EXPECT_TRUE(settings_say("\"desktopNotifications\": false"));
  EXPECT_EQ(check_state(item, "Notificaciones de escritorio"), 0);
  ASSERT_TRUE(choose(item, "Al minimizar, ocultar en la bandeja"));
  EXPECT_TRUE(settings_say("\"minimizeToTray\": true"));
  EXPECT_EQ(check_state(item, "Al minimizar, ocultar en la bandeja"), 1);
  ASSERT_TRUE(choose(item, "Iniciar con el sistema"));
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return std::filesystem::exists(session().config_home() / "autostart/VESPERIA.desktop");
      },
      10s));
  EXPECT_EQ(check_state(item, "Iniciar con el sistema"), 1);

  // Reload fetches the site page again.
  ASSERT_TRUE(site_was_asked("/"));
  const auto loads = site_loads("/");
  ASSERT_TRUE(choose(item, "Recargar"));
  EXPECT_TRUE(e2e::wait_until([&] { return site_loads("/") > loads; }, 20s));

  // Quit ends the app with 0, close-to-tray or not.
  ASSERT_TRUE(choose(item, "Al cerrar, seguir en la bandeja"));
  EXPECT_TRUE(settings_say("\"closeToTray\": true"));
  ASSERT_TRUE(choose(item, "Salir de VESPERIA"));
  EXPECT_EQ(app.wait_exit(20s), 0);
}

// Logging out sends SIGTERM, a terminal SIGINT (Ctrl+C) or SIGHUP (closed): each ends the app
// as "Salir de VESPERIA" does, with 0 and the window state saved, also while it is in the tray.
TEST_F(TrayTest, ASignalToEndLeavesAsTheMenuDoes) {
  start_watcher();
  const struct {
    int number;
    std::string name;
    int width;
    bool in_tray;
  } cases[] = {{SIGTERM, "SIGTERM", 1000, false},
               {SIGINT, "SIGINT", 1010, false},
               {SIGHUP, "SIGHUP", 1020, true}};
  std::size_t launches = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = launch();
    ++launches;
    const auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(display().move_resize(*window, 100, 80, c.width, 700));
    ASSERT_TRUE(e2e::wait_until(
        [&] {
          return display().geometry(*window) == e2e::Rect{100, 80, c.width, 700};
        },
        30s));
    std::this_thread::sleep_for(500ms);  // the app has heard of the new size
    if (c.in_tray) {
      ASSERT_TRUE(e2e::wait_until([&] { return lines().size() == 1 + launches; }, 20s))
          << testing::PrintToString(lines());
      ASSERT_TRUE(choose(lines().back(), "Ocultar ventana"));
      ASSERT_TRUE(e2e::wait_until([&] { return !display().is_viewable(*window); }, 10s));
      // Hiding saved the state already: without the file, only the exit can write it again.
      std::filesystem::remove(paths().config_dir / ".window-state.json");
    }
    app.send_signal(c.number);
    EXPECT_EQ(app.wait_exit(20s), 0) << log();
    EXPECT_NE(log().find("[INFO][shell] " + c.name + " received: ending as asked"),
              std::string::npos)
        << log();
    const auto saved = nlohmann::json::parse(
        e2e::read_file(paths().config_dir / ".window-state.json"), nullptr, false)["main"];
    EXPECT_EQ(saved.value("width", 0), c.width) << saved;
  }
}

TEST_F(TrayTest, WithoutATrayTheAppRunsAndClosingMinimises) {
  auto app = launch();
  const auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return log().find(
                   "[WARN][vesperia_desktop_lib::tray] tray icon not shown: no "
                   "StatusNotifierWatcher on the session bus and no system tray on the "
                   "display") != std::string::npos;
      },
      e2e::kStartTimeout))
      << log();
  // Close-to-tray is on, but with no icon to come back through the window only minimises.
  ASSERT_TRUE(display().request_close(*window));
  EXPECT_TRUE(e2e::wait_until([&] { return display().is_iconic(*window); }, 10s));
  EXPECT_FALSE(app.wait_exit(1s));
}

// The start at login on a desktop without a tray (stock GNOME): a minimised window on the
// taskbar, not an app that runs unseen.
TEST_F(TrayTest, WithoutATrayAMinimizedStartIsAMinimisedWindowOnTheTaskbar) {
  auto app = launch({"--minimized"});
  const auto window = display().wait_for_window(app.pid(), e2e::kStartTimeout);
  ASSERT_TRUE(window) << app.stderr_text();
  EXPECT_TRUE(e2e::wait_until([&] { return display().is_iconic(*window); }, 10s)) << log();
  EXPECT_FALSE(display().net_wm_state(*window).contains("_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_NE(log().find("[WARN][vesperia_desktop_lib::tray] tray icon not shown: "),
            std::string::npos)
      << log();
  // Picked from the taskbar, it comes back whole.
  ASSERT_TRUE(display().activate(*window));
  EXPECT_TRUE(e2e::wait_until(
      [&] { return display().is_viewable(*window) && !display().is_iconic(*window); }, 10s));
  const auto geometry = display().geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_GT(geometry->width, 600);
  EXPECT_TRUE(app.running());
}

// At login the app may start before the panel, or while the panel restarts after a crash: with
// no tray, a --minimized start waits minimised on the taskbar. Once the panel's watcher is up
// the icon registers with it and the window goes to the tray, as if it had started there.
TEST_F(TrayTest, AWatcherThatStartsAfterTheAppGetsTheIconAndTheWindowKeptMinimised) {
  auto app = launch({"--minimized"});
  const auto window = display().wait_for_window(app.pid(), e2e::kStartTimeout);
  ASSERT_TRUE(window) << app.stderr_text();
  ASSERT_TRUE(e2e::wait_until([&] { return display().is_iconic(*window); }, 20s)) << log();
  ASSERT_NE(log().find("[WARN][vesperia_desktop_lib::tray] tray icon not shown: no "
                       "StatusNotifierWatcher on the session bus"),
            std::string::npos)
      << log();

  start_watcher();
  const auto item = wait_for_item();
  ASSERT_FALSE(item.empty()) << log();
  EXPECT_NE(log().find("[INFO][shell::tray] tray icon shown: a StatusNotifierWatcher appeared on "
                       "the session bus"),
            std::string::npos)
      << log();
  EXPECT_TRUE(e2e::wait_until(
      [&] { return !display().is_viewable(*window) && !display().is_iconic(*window); }, 10s));
  EXPECT_EQ(check_state(item, "Al cerrar, seguir en la bandeja"), 1);

  // Back through the icon, and from now on closing hides it there.
  ASSERT_EQ(helper({"activate", item}).code, 0);
  EXPECT_TRUE(e2e::wait_until(
      [&] { return display().is_viewable(*window) && !display().is_iconic(*window); }, 10s));
  ASSERT_TRUE(display().request_close(*window));
  EXPECT_TRUE(e2e::wait_until(
      [&] { return !display().is_viewable(*window) && !display().is_iconic(*window); }, 10s));
  EXPECT_TRUE(app.running());
}

// The same with an X11 panel's notification area (XEmbed) that starts after the app; a window
// the user took back from the taskbar meanwhile stays where it is.
TEST_F(TrayTest, ASystemTrayThatStartsAfterTheAppGetsTheIcon) {
  for (const bool taken_back : {false, true}) {
    SCOPED_TRACE(taken_back ? "taken back from the taskbar" : "left minimised");
    const auto earlier = log().size();  // the lines of this run's app follow
    auto app = launch({"--minimized"});
    const auto window = display().wait_for_window(app.pid(), e2e::kStartTimeout);
    ASSERT_TRUE(window) << app.stderr_text();
    ASSERT_TRUE(e2e::wait_until([&] { return display().is_iconic(*window); }, 20s)) << log();
    if (taken_back) {
      ASSERT_TRUE(display().activate(*window));
      ASSERT_TRUE(e2e::wait_until([&] { return display().active_window() == *window; }, 10s));
    }

    const auto docked = session().folder() / "docked";
    std::filesystem::remove(docked);
    auto tray = launch_helper({XEMBED_TRAY_HELPER, docked.string()});
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(docked) == "ready\ndocked\n"; }, 20s))
        << e2e::read_file(docked) << tray.stderr_text();
    EXPECT_TRUE(e2e::wait_until(
        [&] {
          return log().find(
                     "[INFO][shell::tray] tray icon shown: a system tray appeared on the "
                     "display",
                     earlier) != std::string::npos;
        },
        10s))
        << log();
    if (taken_back) {
      std::this_thread::sleep_for(1s);
      EXPECT_TRUE(display().is_viewable(*window));
      continue;
    }
    EXPECT_TRUE(e2e::wait_until(
        [&] { return !display().is_viewable(*window) && !display().is_iconic(*window); }, 10s));

    // A click on the icon in the tray brings the window back.
    const auto tray_window = display().wait_for_window("Bandeja de prueba", 10s);
    ASSERT_TRUE(tray_window);
    ASSERT_TRUE(display().click(*tray_window, 10, 10));
    EXPECT_TRUE(e2e::wait_until(
        [&] { return display().is_viewable(*window) && !display().is_iconic(*window); }, 10s));
    app.terminate();
    ASSERT_EQ(app.wait_exit(20s), 0);
  }
}

// The main loop's answers to the probe page (/pruebas/respuesta) since its `from`th report: the
// slowest answer of each quarter second, in ms.
class MainLoopTest : public TrayTest {
 protected:
  std::vector<int> answers(std::size_t from = 0) {
    std::vector<int> out;
    for (const auto& event : e2e::site_events(session())) {
      const auto json = nlohmann::json::parse(event, nullptr, false);
      if (json.is_object() && json.value("type", "") == "main-loop") {
        out.push_back(json.value("worst", -1));
      }
    }
    return out.size() > from ? std::vector(out.begin() + static_cast<long>(from), out.end())
                             : std::vector<int>{};
  }
  static int worst(const std::vector<int>& answers) {
    return answers.empty() ? -1 : *std::ranges::max_element(answers);
  }
  static long asked(const std::filesystem::path& file) {
    const auto text = e2e::read_file(file);
    long count = 0;
    for (std::size_t at = text.find("asked\n"); at != std::string::npos;
         at = text.find("asked\n", at + 1)) {
      ++count;
    }
    return count;
  }
  // Tens of times a healthy answer (a few ms), far below the seconds a blocking call held.
  static constexpr int kBoundMs = 200;
};

TEST_F(MainLoopTest, AWatcherThatNeverAnswersOrKeepsComingBackDoesNotHoldTheApp) {
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/respuesta"));
  start_watcher();
  auto app = launch();
  ASSERT_TRUE(e2e::wait_for_shown_window(display(), app.pid()));
  ASSERT_FALSE(wait_for_item().empty());
  ASSERT_TRUE(e2e::wait_until([&] { return answers().size() >= 8; }, e2e::kStartTimeout));

  // The desktop's watcher is replaced by one that never answers: the app registers with it and
  // waits for its answer without holding the page's.
  watcher_.reset();
  const auto silent_file = session().folder() / "silent";
  auto from = answers().size();
  std::optional<e2e::Process> silent = launch_helper({SNI_HELPER, "silent", silent_file.string()});
  ASSERT_TRUE(e2e::wait_until([&] { return asked(silent_file) == 1; }, 20s));
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return log().find("[WARN][shell::tray] the StatusNotifierWatcher did not answer in 5 s") !=
               std::string::npos;
      },
      15s))
      << log();
  auto measured = answers(from);
  EXPECT_GE(measured.size(), 16u);  // the page kept reporting all along
  EXPECT_LT(worst(measured), kBoundMs);

  // One that drops its name and takes it again every 200 ms: one registration at a time, no storm.
  silent.reset();
  silent = launch_helper({SNI_HELPER, "flapping", (session().folder() / "flapping").string()});
  from = answers().size();
  std::this_thread::sleep_for(6s);
  EXPECT_LE(asked(session().folder() / "flapping"), 3);
  measured = answers(from);
  EXPECT_GE(measured.size(), 16u);
  EXPECT_LT(worst(measured), kBoundMs);
  EXPECT_TRUE(app.running());
}

// A watcher already on the bus at start that never answers: start-up goes on without it, and
// once its time is up the app says so and looks for another tray (none here).
TEST_F(MainLoopTest, AtStartASilentWatcherHoldsNothingUpAndTheAppCarriesOnWithoutIt) {
  const auto silent_file = session().folder() / "silent";
  auto silent = launch_helper({SNI_HELPER, "silent", silent_file.string()});
  ASSERT_TRUE(
      e2e::wait_until([&] { return e2e::read_file(silent_file).starts_with("ready\n"); }, 20s));
  auto app = launch();
  const auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(site_was_asked("/"));
  // Closed to a tray the app is still waiting for: hidden for now, back (minimised) once the
  // tray has failed, so it stays reachable.
  ASSERT_TRUE(display().request_close(*window));
  const auto fallback =
      "[WARN][vesperia_desktop_lib::tray] tray icon not shown: the StatusNotifierWatcher refused "
      "the item (the watcher did not answer) and no system tray on the display";
  EXPECT_TRUE(e2e::wait_until([&] { return log().find(fallback) != std::string::npos; }, 20s))
      << log();
  const auto text = log();
  const auto timed_out =
      text.find("[WARN][shell::tray] the StatusNotifierWatcher did not answer in 5 s");
  EXPECT_NE(timed_out, std::string::npos) << text;
  EXPECT_LT(text.find("] ready "), timed_out) << text;
  EXPECT_EQ(asked(silent_file), 1);
  EXPECT_TRUE(e2e::wait_until([&] { return display().is_iconic(*window); }, 10s));
  EXPECT_TRUE(app.running());
}

// An X11 panel's notification area (XEmbed) already up at start takes the icon when no watcher
// is on the bus. Beside a watcher that never answers, GTK's icon docks there too; Qt's icon
// would go to that watcher (asking it while the event loop waits), so Qt shows none and says so.
TEST_F(MainLoopTest, ASystemTrayOnTheDisplayAtStartTakesTheIconUnlessQtWouldAskAWatcher) {
  for (const bool silent_watcher : {false, true}) {
    SCOPED_TRACE(silent_watcher ? "a silent watcher on the bus" : "no watcher");
    const auto earlier = log().size();  // the lines of this run's app follow
    const auto silent_file = session().folder() / "silent";
    std::optional<e2e::Process> silent;
    if (silent_watcher) {
      silent = launch_helper({SNI_HELPER, "silent", silent_file.string()});
      ASSERT_TRUE(
          e2e::wait_until([&] { return e2e::read_file(silent_file).starts_with("ready\n"); }, 20s));
    }
    const auto docked = session().folder() / "docked";
    std::filesystem::remove(docked);
    auto tray = launch_helper({XEMBED_TRAY_HELPER, docked.string()});
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::read_file(docked) == "ready\n"; }, 20s))
        << e2e::read_file(docked) << tray.stderr_text();

    auto app = launch();
    const auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window);
    const bool docks = !silent_watcher || e2e::engine() != e2e::Engine::qt_webengine;
    if (docks) {
      EXPECT_TRUE(e2e::wait_until([&] { return e2e::read_file(docked) == "ready\ndocked\n"; },
                                  e2e::kStartTimeout))
          << e2e::read_file(docked) << log();
      // In the tray, closing hides the window.
      ASSERT_TRUE(display().request_close(*window));
      EXPECT_TRUE(e2e::wait_until(
          [&] { return !display().is_viewable(*window) && !display().is_iconic(*window); }, 10s));
      EXPECT_EQ(log().find("tray icon not shown", earlier), std::string::npos) << log();
    } else {
      const auto refused =
          "[WARN][vesperia_desktop_lib::tray] tray icon not shown: the StatusNotifierWatcher "
          "refused the item (the watcher did not answer) (and the system tray's icon would go "
          "to that watcher)";
      EXPECT_TRUE(
          e2e::wait_until([&] { return log().find(refused, earlier) != std::string::npos; }, 20s))
          << log();
      EXPECT_EQ(e2e::read_file(docked), "ready\n");
    }
    app.terminate();
    ASSERT_EQ(app.wait_exit(20s), 0);
  }
}

class PushToTalkTest : public TrayTest {
 protected:
  // The sound reports of the call page since `from`.
  std::vector<std::string> sounds(std::size_t from = 0) {
    std::vector<std::string> out;
    for (const auto& event : e2e::site_events(session())) {
      const auto json = nlohmann::json::parse(event, nullptr, false);
      if (json.is_object() && json.value("type", "") == "call-sound") {
        out.push_back(json.value("sound", ""));
      }
    }
    return out.size() > from ? std::vector(out.begin() + static_cast<long>(from), out.end())
                             : std::vector<std::string>{};
  }
  std::size_t sound_count() { return sounds().size(); }
  bool last_sound_is(const std::string& value, std::chrono::milliseconds timeout = 15s) {
    return e2e::wait_until(
        [&] {
          const auto all = sounds();
          return !all.empty() && all.back() == value;
        },
        timeout);
  }
  // Holds F8 long enough for the server to auto-repeat it, checking that sound flows meanwhile.
  void hold_f8_and_expect_sound(bool steady = true) {
    ASSERT_TRUE(display().key_down(XK_F8));
    EXPECT_TRUE(last_sound_is("on", 5s));
    const auto reports = sound_count();
    std::this_thread::sleep_for(1500ms);  // auto-repeat starts after 660 ms
    // One press however long the key repeats: the sound never flickered off meanwhile.
    if (steady) {
      EXPECT_EQ(sound_count(), reports);
    }
    EXPECT_EQ(sounds().back(), "on");
    ASSERT_TRUE(display().key_up(XK_F8));
    EXPECT_TRUE(last_sound_is("off", 5s));
  }
};

TEST_F(PushToTalkTest, TheKeyOpensTheMicrophoneOnlyWhileHeld) {
  write_settings(R"({"pushToTalk": true})");
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/llamadas?aceptar=1&medir=1"));
  start_watcher();
  auto app = launch({}, steady_microphone());
  ASSERT_TRUE(e2e::wait_for_shown_window(display(), app.pid()));
  const auto item = wait_for_item();
  // In the call and silent: push-to-talk holds the microphone closed.
  ASSERT_TRUE(e2e::wait_until([&] { return !sounds().empty(); }, e2e::kStartTimeout));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(sounds().back(), "off");
  EXPECT_EQ(check_state(item, kPushToTalkLabel), 1);

  hold_f8_and_expect_sound();
  // Silent again, and it stays so.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sounds().back(), "off");

  // A reloaded page is switched on again once it has loaded.
  const auto before = sound_count();
  ASSERT_TRUE(choose(item, "Recargar"));
  ASSERT_TRUE(e2e::wait_until([&] { return sound_count() > before; }, e2e::kStartTimeout));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sounds().back(), "off");
  hold_f8_and_expect_sound();

  // Off from the menu: the key no longer matters and the microphone is open.
  ASSERT_TRUE(choose(item, kPushToTalkLabel));
  EXPECT_TRUE(last_sound_is("on"));
  EXPECT_TRUE(settings_say("\"pushToTalk\": false"));
}

TEST_F(PushToTalkTest, APopUpGetsTheSwitchAfterItsLoadAndTheKeyCalls) {
  write_settings(R"({"pushToTalk": true})");
  // The site's page opens the call in a pop-up window when clicked anywhere.
  ASSERT_TRUE(
      e2e::site_redirect(session(), "/", "/pruebas/enlaces?open=%2Fllamadas%3Faceptar%3D1"));
  auto app = launch({}, steady_microphone());
  const auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(site_was_asked("/pruebas/enlaces"));
  std::this_thread::sleep_for(500ms);  // the control must have painted before it is clicked
  ASSERT_TRUE(display().click(*window, 30, 780));
  ASSERT_TRUE(e2e::wait_until([&] { return !sounds().empty(); }, e2e::kStartTimeout));
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(sounds().back(), "off");
  // The steady sound during the hold is checked in the main window's call above.
  hold_f8_and_expect_sound(false);
}

TEST_F(PushToTalkTest, AKeyHeldByAnotherProgramSwitchesPushToTalkOff) {
  ASSERT_TRUE(display().grab_key(XK_F8));
  start_watcher();
  auto app = launch();
  ASSERT_TRUE(e2e::wait_for_shown_window(display(), app.pid()));
  const auto item = wait_for_item();
  ASSERT_TRUE(choose(item, kPushToTalkLabel));
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return log().find(
                   "[WARN][vesperia_desktop_lib::ptt] push-to-talk shortcut F8 not "
                   "registered: another program already holds the key") != std::string::npos;
      },
      10s))
      << log();
  EXPECT_TRUE(settings_say("\"pushToTalk\": false"));
  EXPECT_EQ(check_state(item, kPushToTalkLabel), 0);
}

}  // namespace
