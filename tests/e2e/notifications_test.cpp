// Desktop notifications end to end: the dev site's realtime rows and the page's own
// notifications reach a notification service on the session bus, and its buttons act in the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "support/http.h"
#include "support/notification_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kWait = 30s;
const std::string kCallId = "0f0e0d0c-0b0a-0908-0706-050403020100";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The resident memory of a process, in MiB.
double resident_mib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmRSS:")) continue;
    std::istringstream fields(line.substr(6));
    double kib = 0;
    fields >> kib;
    return kib / 1024;
  }
  return 0;
}

class NotificationsTest : public AppFixture {
 protected:
  void start_server(std::vector<std::string> capabilities = {"actions", "body", "body-markup",
                                                             "sound"}) {
    serve(e2e::NotificationServer::start(session().dbus_address(), std::move(capabilities)));
  }
  void start_hung_server() { serve(e2e::NotificationServer::start_hung(session().dbus_address())); }
  void serve(e2e::Result<std::unique_ptr<e2e::NotificationServer>> started) {
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    // A desktop with a tray, so that closing hides the window and the one-time hint shows.
    tray_watcher_.emplace(start_tray_watcher(session().folder() / "tray"));
  }
  void start_gnome_shell_server() {
    auto started = e2e::NotificationServer::start_gnome_shell(session().dbus_address());
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    tray_watcher_.emplace(start_tray_watcher(session().folder() / "tray"));
  }
  e2e::NotificationServer& server() { return *server_; }
  // The app's window once shown, with the site following the rows, then minimised by the user.
  std::optional<e2e::WindowId> minimised_window(const e2e::Process& app) {
    auto window = e2e::wait_for_shown_window(display(), app.pid(), kWait);
    if (!window || !site_follows_rows() || !display().iconify(*window)) return std::nullopt;
    if (!e2e::wait_until([&] { return display().is_iconic(*window); }, kWait)) return std::nullopt;
    return window;
  }
  // The service exits and another takes its name, numbering its notifications from 1 again.
  void restart_server() {
    server_.reset();
    auto started = e2e::NotificationServer::start(session().dbus_address());
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  void write_settings(const std::string& text) {
    std::filesystem::create_directories(paths().config_dir);
    std::ofstream(paths().config_dir / "settings.json") << text;
  }

  bool wait_log(const std::string& pattern) {
    return e2e::wait_for_file_line(paths().log_file, std::regex(pattern), kWait).has_value();
  }

  bool site_event(const std::string& part) {
    return e2e::wait_until(
        [&] {
          for (const auto& event : e2e::site_events(session())) {
            if (event.find(part) != std::string::npos) return true;
          }
          return false;
        },
        kWait);
  }
  std::size_t count_events(const std::string& part) {
    std::size_t count = 0;
    for (const auto& event : e2e::site_events(session()))
      count += event.find(part) != std::string::npos;
    return count;
  }

  // A sound card of the test's own for the app's sound library (ALSA, chosen through the
  // environment): each sound played goes through a script that writes a line to `plays` and
  // takes 0.7 s to swallow the sound, as a card takes time to play it. The ring is a second of
  // silence in the app's own sound theme folder, so nothing depends on the machine's sounds.
  struct SoundCard {
    std::filesystem::path plays;
    e2e::Environment env;
    std::size_t count() const {
      std::ifstream lines(plays);
      return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(lines),
                                                 std::istreambuf_iterator<char>(), '\n'));
    }
  };
  SoundCard install_sound_card() {
    const auto folder = session().folder() / "sound";
    const auto theme = session().data_home() / "sounds/freedesktop";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(theme / "stereo");
    std::ofstream(theme / "index.theme")
        << "[Sound Theme]\nName=Test\nDirectories=stereo\n\n[stereo]\nOutputProfile=stereo\n";
    write_silence(theme / "stereo/phone-incoming-call.wav");
    SoundCard card{folder / "plays", {}};
    const auto player = folder / "play";
    std::ofstream(player) << "#!/bin/sh\necho play >> '" << card.plays.string()
                          << "'\nsleep 0.7\nexec cat >/dev/null\n";
    std::ofstream(folder / "asound.conf")
        << "pcm.!default { type file slave.pcm \"null\" file \"|/bin/sh " << player.string()
        << "\" format \"raw\" }\npcm.null { type null }\n";
    card.env = {{"ALSA_CONFIG_PATH", (folder / "asound.conf").string()},
                {"CANBERRA_DRIVER", "alsa"}};
    return card;
  }
  // One second of 48 kHz stereo 16-bit silence: more than a pipe holds, so the card's slowness
  // paces each play.
  static void write_silence(const std::filesystem::path& path) {
    constexpr std::uint32_t kRate = 48000, kBytes = kRate * 4;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out << "RIFF";
    u32(36 + kBytes);
    out << "WAVEfmt ";
    u32(16), u16(1), u16(2), u32(kRate), u32(kRate * 4), u16(4), u16(16);
    out << "data";
    u32(kBytes);
    out << std::string(kBytes, '\0');
  }
  // No sound starts for a while: longer than several plays take.
  static bool stays_silent(const SoundCard& card) {
    const auto before = card.count();
    std::this_thread::sleep_for(3s);
    return card.count() == before;
  }

 private:
  std::unique_ptr<e2e::NotificationServer> server_;
  std::optional<e2e::Process> tray_watcher_;
};

TEST_F(NotificationsTest, ARowRingsOnceAndItsButtonsActInThePage) {
  start_server({"actions", "body", "body-markup"});  // a service that plays no sounds
  auto app = launch({"--minimized"}, install_sound_card().env);
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();

  const json call{{"id", "call-1"},
                  {"kind", "call"},
                  {"body", "Ana <ana@x> te está llamando"},
                  {"href", "/llamadas?llamada=" + kCallId}};
  push(call);
  push(call, "array");  // the same row again, in the other message shape
  auto shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u) << app.stderr_text();
  const auto& ring = shown[0];
  EXPECT_EQ(ring.summary, "Llamada de Ana <ana@x>");
  EXPECT_EQ(ring.body, "Ana &lt;ana@x&gt; te está llamando");
  EXPECT_EQ(ring.app_name, "VESPERIA");
  EXPECT_EQ(ring.actions, (std::vector<std::string>{"default", "Abrir", "accept", "Aceptar",
                                                    "decline", "Rechazar"}));
  EXPECT_EQ(ring.hints.at("urgency"), "0x02");
  EXPECT_EQ(ring.hints.at("category"), "'call.incoming'");
  EXPECT_EQ(ring.hints.at("suppress-sound"), "true");  // the app rings
  EXPECT_EQ(ring.hints.count("sound-name"), 0u);
  EXPECT_EQ(ring.hints.at("desktop-entry"), "'" VESPERIA_IDENTIFIER "'");
  EXPECT_EQ(ring.expire, 0);
  EXPECT_TRUE(wait_log(
      R"(\[INFO\]\[vesperia_desktop_lib::notify\] notification call \(realtime\) shown$)"));

  // "Rechazar": the page declines the call; the window stays in the tray.
  server().press(ring.id, "decline");
  EXPECT_TRUE(site_received("POST /api/calls/decline", kCallId));
  EXPECT_TRUE(wait_log(R"(notification call clicked \(decline\)$)"));
  EXPECT_FALSE(e2e::wait_for_shown_window(display(), app.pid(), 2s));

  // A friend request's "Aceptar": the page answers it.
  push({{"id", 77},
        {"kind", "friend_request"},
        {"body", "Marta quiere ser tu amiga"},
        {"href", "/marta_92"}});
  shown = server().wait_for(2, kWait);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].summary, "Solicitud de amistad");
  EXPECT_EQ(shown[1].hints.count("sound-name"), 0u);
  server().press(shown[1].id, "accept");
  EXPECT_TRUE(site_received("POST /api/friends/respond", R"("action":"accept")")) << log();

  auto window = e2e::wait_for_shown_window(display(), app.pid(), kWait);
  ASSERT_TRUE(window);  // an answer other than a decline shows the window first
  // The page announces the new friend with a notification of its own.
  shown = server().wait_for(3, kWait);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].summary, "Ahora sois amigos");

  // Back to the tray (the one-time hint follows), then "Aceptar" on a new call: the window comes
  // back and the page takes the call.
  ASSERT_TRUE(display().request_close(*window));
  ASSERT_TRUE(e2e::wait_until([&] { return !display().is_viewable(*window); }, kWait));
  shown = server().wait_for(4, kWait);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[3].summary, "VESPERIA sigue abierto");
  push({{"id", "call-2"},
        {"kind", "call"},
        {"body", "Ana te está llamando"},
        {"href", "/llamadas?llamada=" + kCallId}});
  shown = server().wait_for(5, kWait);
  ASSERT_EQ(shown.size(), 5u);
  server().press(shown[4].id, "accept");
  EXPECT_TRUE(e2e::wait_until([&] { return display().is_viewable(*window); }, kWait));
  EXPECT_TRUE(site_event(R"("action":"accept")"));
}

// On GNOME a click on a notification's body brings the program forward through the shell itself
// (see the Wayland test): a minimised window is raised by the shell, and the app, raised as the
// notification closes, takes that as the click.
TEST_F(NotificationsTest, OnGnomeTheShellRaisesTheMinimisedWindowForABodyClick) {
  start_gnome_shell_server();
  auto app = launch();
  const auto window = minimised_window(app);
  ASSERT_TRUE(window) << log();

  push({{"id", 78},
        {"kind", "friend_request"},
        {"body", "Marta quiere ser tu amiga"},
        {"href", "/marta_92"}});
  const auto shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u) << log();
  bool raised = false;
  server().click_body(shown[0].id, [&](const std::string& entry) {
    EXPECT_EQ(entry, VESPERIA_IDENTIFIER);
    raised = display().activate(*window);  // as the shell activates an app's window
  });
  ASSERT_TRUE(raised) << "the shell had no program to bring forward";
  EXPECT_TRUE(e2e::wait_until([&] { return !display().is_iconic(*window); }, kWait));
  EXPECT_TRUE(wait_log(R"(notification friend_request clicked \(body\)$)")) << log();
  EXPECT_TRUE(site_was_asked("/mensajes", "?tab=solicitudes"))
      << log();  // the page opens the requests
}

// On GNOME the shell closes a notification after its button was pressed as it does after a click
// on its body: "Aceptar" brings the window forward and counts once, never again as a body click
// (which would take the call's page on to the plain call link).
TEST_F(NotificationsTest, OnGnomeAButtonCountsOnceThoughTheShellClosesItAsAfterABodyClick) {
  start_gnome_shell_server();
  auto app = launch();
  const auto window = minimised_window(app);
  ASSERT_TRUE(window) << log();

  push({{"id", "call-9"},
        {"kind", "call"},
        {"body", "Ana te está llamando"},
        {"href", "/llamadas?llamada=" + kCallId}});
  const auto shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u) << log();
  server().press(shown[0].id, "accept");
  EXPECT_TRUE(e2e::wait_until([&] { return display().is_viewable(*window); }, kWait));
  EXPECT_TRUE(site_event(R"("action":"accept")")) << log();
  std::this_thread::sleep_for(4s);  // past the time the shell takes to bring a program forward
  EXPECT_NE(log().find("] notification call clicked (accept)\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("] notification call clicked (body)"), std::string::npos) << log();
}

// A call to a minimised window asks for attention on the taskbar, but not on GNOME Shell, which
// would show the urgency as a banner of its own ("… is ready") and keep the call's banner, with
// its "Aceptar" and "Rechazar", behind it until the window is focused.
TEST_F(NotificationsTest, ACallAsksForAttentionExceptWhereGnomeShellWouldHideItsBanner) {
  start_gnome_shell_server();
  for (const auto& [desktop, urgent] :
       {std::pair{"XFCE", true}, std::pair{"ubuntu:GNOME", false}}) {
    auto app = launch({}, {{"XDG_CURRENT_DESKTOP", desktop}, {"SHELL_LOG_LEVEL", "debug"}});
    const auto window = minimised_window(app);
    ASSERT_TRUE(window) << desktop << log();
    std::this_thread::sleep_for(1s);  // the app hears it lost the focus

    const auto before = server().wait_for(0, 0s).size();
    push({{"id", std::string("call-") + desktop},
          {"kind", "call"},
          {"body", "Ana te está llamando"}});
    ASSERT_EQ(server().wait_for(before + 1, kWait).size(), before + 1) << log();
    const auto demands = [&] {
      return display().net_wm_state(*window).contains("_NET_WM_STATE_DEMANDS_ATTENTION");
    };
    if (urgent) {
      EXPECT_TRUE(e2e::wait_until(demands, kWait)) << desktop << log();
    } else {
      std::this_thread::sleep_for(1s);
      EXPECT_FALSE(demands()) << desktop;
      EXPECT_NE(log().find("attention requests left to notifications: GNOME Shell"),
                std::string::npos);
    }
    app.terminate();
    EXPECT_EQ(app.wait_exit(kWait), 0);
  }
}

TEST_F(NotificationsTest, OneCallRingsAtATimeInALoopUntilAnsweredOrClosed) {
  start_server();  // a service that plays sounds, and would play a call's sound once
  const auto card = install_sound_card();
  auto app = launch({"--minimized"}, card.env);
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  const auto call = [&](const std::string& id) {
    push({{"id", id}, {"kind", "call"}, {"body", "Ana te está llamando"}});
  };
  // Waits until the ring has started `more` plays beyond those played so far.
  const auto rings_on = [&](std::size_t more) {
    const auto target = card.count() + more;
    return e2e::wait_until([&] { return card.count() >= target; }, kWait);
  };

  call("call-1");
  auto shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u) << log() << app.stderr_text();
  EXPECT_EQ(shown[0].hints.at("suppress-sound"), "true");
  EXPECT_EQ(shown[0].hints.count("sound-name"), 0u);
  EXPECT_TRUE(rings_on(3)) << log() << app.stderr_text();  // one sound played over and over

  // A newer call takes the ring over: answering it leaves silence, though the first is still up.
  call("call-2");
  shown = server().wait_for(2, kWait);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(rings_on(2));
  server().press(shown[1].id, "decline");
  ASSERT_TRUE(wait_log(R"(notification call clicked \(decline\)$)"));
  EXPECT_TRUE(stays_silent(card));

  // Closing the ringing call's notification ends its ring too.
  call("call-3");
  shown = server().wait_for(3, kWait);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(rings_on(2));
  server().dismiss(shown[2].id);
  std::this_thread::sleep_for(1s);  // the app hears of it
  EXPECT_TRUE(stays_silent(card));
}

// Where the app's ring cannot play, the service's own sound takes its place: the call is never
// silent.
TEST_F(NotificationsTest, ACallTheAppCannotRingAsksTheServiceForItsSound) {
  start_server();
  const auto card = install_sound_card();
  std::filesystem::remove_all(session().data_home() / "sounds");  // the card, without its ring
  // The machine's shared data but for its sound themes.
  const auto data = session().folder() / "data-without-sounds";
  std::filesystem::create_directories(data / "cache");
  for (const auto& shared : std::filesystem::directory_iterator("/usr/share")) {
    if (shared.path().filename() == "sounds") continue;
    std::filesystem::create_symlink(shared.path(), data / shared.path().filename());
  }
  std::ofstream(session().folder() / "no-device.conf") << "pcm.!default { type hw card 99 }\n";
  struct Case {
    const char* what;
    e2e::Environment env;
  };
  const Case cases[] = {
      {"no sound device",
       {{"ALSA_CONFIG_PATH", (session().folder() / "no-device.conf").string()},
        {"CANBERRA_DRIVER", "alsa"}}},
      {"no such sound in the themes",
       [&] {
         auto env = card.env;
         env["XDG_DATA_DIRS"] = data.string();
         // The sound library remembers where it found a sound, in a cache of its own.
         env["XDG_CACHE_HOME"] = (data / "cache").string();
         return env;
       }()},
  };
  std::size_t calls = 0;
  for (const auto& [what, env] : cases) {
    SCOPED_TRACE(what);
    auto app = launch({"--minimized"}, env);
    ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
    push({{"id", "call-" + std::to_string(++calls)},
          {"kind", "call"},
          {"body", "Ana te está llamando"}});
    const auto shown = server().wait_for(calls, kWait);
    ASSERT_EQ(shown.size(), calls) << log();
    EXPECT_EQ(shown.back().hints.count("suppress-sound"), 0u);
    EXPECT_EQ(shown.back().hints.count("sound-name") ? shown.back().hints.at("sound-name") : "",
              "'phone-incoming-call'");
    EXPECT_TRUE(wait_log(R"(\[WARN\]\[shell::notifications\] the ring cannot play here \(.+\): )"
                         R"(the notification service plays its own sound$)"));
    EXPECT_EQ(occurrences(log(), "the ring cannot play here"), calls);  // this launch's too
    app.terminate();
    ASSERT_TRUE(app.wait_exit(kWait));
    // The next row reaches the next launch, not the socket of this one.
    ASSERT_TRUE(e2e::wait_until([&] { return pages_following_rows() == 0; }, kWait));
  }
  EXPECT_EQ(card.count(), 0u);
}

// A call nobody answers is missed once its ring is over: its notification goes, so it cannot
// stay the banner a desktop like GNOME keeps up, with a later call waiting behind it.
TEST_F(NotificationsTest, AnUnansweredCallsNotificationClosesWhenItsRingEnds) {
  start_server();
  auto app = launch({"--minimized"});
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  const auto call = [&](const std::string& id, const std::string& call_id) {
    push({{"id", id},
          {"kind", "call"},
          {"body", "Ana te está llamando"},
          {"href", "/llamadas?llamada=" + call_id}});
  };
  const std::string missed_call = "11111111-2222-3333-4444-555555555555";
  const std::string later_call = "66666666-7777-8888-9999-000000000000";

  call("call-answered", kCallId);
  auto shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u);
  server().press(shown[0].id, "decline");
  ASSERT_TRUE(site_received("POST /api/calls/decline", kCallId));
  call("call-missed", missed_call);
  shown = server().wait_for(2, kWait);
  ASSERT_EQ(shown.size(), 2u);
  const auto missed = shown[1].id;

  ASSERT_TRUE(e2e::wait_until(
      [&] { return std::ranges::count(server().closed_by_client(), missed) == 1; }, 75s))
      << log();
  // The answered call's notification was gone already: the app leaves its id alone.
  EXPECT_EQ(server().closed_by_client(), std::vector<std::uint32_t>{missed});

  // "Rechazar" on the banner the user now sees declines the call that rings.
  call("call-later", later_call);
  ASSERT_EQ(server().wait_for(3, kWait).size(), 3u);
  const auto banner = server().banner();
  ASSERT_TRUE(banner);
  server().press(banner->id, "decline");
  EXPECT_TRUE(site_received("POST /api/calls/decline", later_call));
  EXPECT_FALSE(std::ranges::any_of(e2e::site_requests(session()), [&](const auto& request) {
    return request.body.find(missed_call) != std::string::npos;
  }));
}

// A service that has hung holds every call until it times out. The app keeps only a few on the
// bus, whose limit of calls awaiting an answer on its connection the tray and the portals share,
// and drops the oldest rows beyond those waiting, saying so once.
TEST_F(NotificationsTest, AHungServiceIsSentOnlyAFewNotificationsAtATime) {
  start_hung_server();
  auto app = launch({"--minimized"});
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  // The realtime flood of the field report, 21 rows a second, for less than a call's time-out.
  constexpr int kRows = 100;
  for (int i = 0; i < kRows; ++i) {
    push({{"id", "dm-" + std::to_string(i)}, {"kind", "dm"}, {"body", "hola"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / 21));
  }
  // A few notifications, and the one question of which service took the name.
  EXPECT_LE(server().unanswered_calls(), 8u + 1u);
  EXPECT_TRUE(wait_log(R"(\[WARN\]\[shell::notifications\] the notification service is busy: )"));
  const auto text = log();
  EXPECT_EQ(occurrences(text, "service is busy"), 1u) << text;
  EXPECT_EQ(text.find("LimitsExceeded"), std::string::npos) << text;

  // A service that answers takes over: a new row reaches it.
  restart_server();
  push({{"id", "dm-after"}, {"kind", "dm"}, {"body", "ya contesta"}});
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return std::ranges::count(server().received(), std::string("ya contesta"),
                                  &e2e::ReceivedNotification::body) == 1;
      },
      kWait))
      << log();
}

TEST_F(NotificationsTest, AFocusedWindowShowsNoRowsAndSaysWhy) {
  start_server();
  auto app = launch();
  ASSERT_TRUE(e2e::wait_for_shown_window(display(), app.pid()));
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  ASSERT_TRUE(wait_log(R"(\] ready \d+ ms after launch$)"));
  push({{"id", "dm-1"}, {"kind", "dm"}, {"body", "hola"}});
  EXPECT_TRUE(wait_log(
      R"(\[INFO\]\[vesperia_desktop_lib::notify\] notification dm not shown: VESPERIA has the focus$)"));
  EXPECT_TRUE(server().received().empty());
}

TEST_F(NotificationsTest, APageNotificationShowsAndItsClickReachesThePageOnce) {
  start_server();
  ASSERT_TRUE(
      e2e::site_redirect(session(), "/", "/pruebas/notificaciones?titulo=Hola%20%3Cmundo%3E"));
  auto app = launch({"--minimized"});
  const auto shown = server().wait_for(1, e2e::kStartTimeout);
  ASSERT_EQ(shown.size(), 1u) << app.stderr_text();
  EXPECT_EQ(shown[0].summary, "Hola <mundo>");
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Abrir"}));
  EXPECT_TRUE(site_event(R"("event":"permission","permission":"granted")"));
  EXPECT_TRUE(site_event(R"("event":"show")"));

  server().press(shown[0].id, "default");
  server().press(shown[0].id, "default");
  EXPECT_TRUE(site_event(R"("event":"click")"));
  EXPECT_TRUE(e2e::wait_for_shown_window(display(), app.pid(), kWait));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(count_events(R"("event":"click")"), 1u);
}

TEST_F(NotificationsTest, WithNotificationsOffOnlyAppNoticesShow) {
  start_server();
  write_settings(R"({"desktopNotifications": false})");
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/notificaciones"));
  auto app = launch();
  auto window = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  EXPECT_TRUE(wait_log(R"(notification page not shown: desktop notifications off$)"));
  ASSERT_TRUE(display().request_close(*window));  // to the tray: the one-time hint
  ASSERT_TRUE(e2e::wait_until([&] { return !display().is_viewable(*window); }, kWait));
  push({{"id", "dm-2"}, {"kind", "dm"}, {"body", "hola"}});
  EXPECT_TRUE(wait_log(R"(notification dm not shown: desktop notifications off$)"));
  const auto shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "VESPERIA sigue abierto");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(server().received().size(), 1u);
}

TEST_F(NotificationsTest, WithoutANotificationServiceTheAppWarnsAndCarriesOn) {
  auto app = launch({"--minimized"});
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  push({{"id", "dm-3"}, {"kind", "dm"}, {"body", "hola"}});
  EXPECT_TRUE(wait_log(R"(\[WARN\]\[vesperia_desktop_lib::notify\] toast not shown: .+)"));
  EXPECT_EQ(app.wait_exit(1s), std::nullopt);
}

TEST_F(NotificationsTest, FramesOfIframesNeverReachTheReader) {
  start_server();
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/intruso?frame=top"));
  auto app = launch({"--minimized"});
  ASSERT_TRUE(site_event(R"("frame":"same")")) << app.stderr_text();
  ASSERT_TRUE(site_event(R"("frame":"foreign")"));
  const std::string refused = "refused: command vesperia_socket_frame not allowed";
  EXPECT_TRUE(site_event(R"("frame":"same","origin":"http://127.0.0.1)"));
  for (const auto& event : e2e::site_events(session())) {
    if (event.find("socket-intruder") == std::string::npos) continue;
    if (event.find(R"("frame":"top")") != std::string::npos) continue;  // the site's own page
    EXPECT_NE(event.find(refused), std::string::npos) << event;
  }
  // The site's own page is trusted with its frames; its iframes are not.
  EXPECT_TRUE(site_event(R"("frame":"top","origin":"http://127.0.0.1:)"));
  const auto shown = server().wait_for(1, kWait);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].body, "Intruso (top) te está llamando");
  std::this_thread::sleep_for(1s);
  for (const auto& notification : server().received()) {
    EXPECT_EQ(notification.body, "Intruso (top) te está llamando") << "an iframe's frame was read";
  }
}

TEST_F(NotificationsTest, ANewServicesIdsNeverReachTheOldServicesHandlers) {
  start_server();
  auto app = launch({"--minimized"});
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  push({{"id", "call-old"}, {"kind", "call"}, {"body", "Ana te está llamando"}});
  auto shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].id, 1u);

  restart_server();
  // The new service's notification 1 is another program's: "Rechazar" on it is not ours (it
  // would decline the old call, from the page, without a window to show for it).
  server().press(1, "decline");
  push({{"id", "dm-new"}, {"kind", "dm"}, {"body", "hola"}});
  shown = server().wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].id, 1u);
  server().press(1, "default");
  ASSERT_TRUE(wait_log(R"(notification dm clicked \(body\)$)")) << log();
  EXPECT_EQ(log().find("notification call clicked"), std::string::npos) << log();
  EXPECT_FALSE(std::ranges::any_of(e2e::site_requests(session()), [](const auto& request) {
    return request.path == "/api/calls/decline";
  }));
}

TEST_F(NotificationsTest, PastItsLimitTheOldestNotificationIsForgotten) {
  start_server();
  auto app = launch({"--minimized"});
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  // The service's ids wrap around: the oldest notification has the highest id.
  server().number_from(4000000000u);
  push({{"id", "live-oldest"}, {"kind", "live"}, {"body", "en directo"}});
  ASSERT_EQ(server().wait_for(1, kWait).size(), 1u);
  server().number_from(1);
  constexpr std::size_t kRemembered = 256;
  for (std::size_t i = 0; i < kRemembered; ++i) {
    push({{"id", "dm-" + std::to_string(i)}, {"kind", "dm"}, {"body", "hola"}});
    // In bursts the app lets wait whole, however slow the machine.
    if (i % 32 == 31) {
      ASSERT_EQ(server().wait_for(i + 2, kWait).size(), i + 2);
    }
  }
  const auto shown = server().wait_for(kRemembered + 1, kWait);
  ASSERT_EQ(shown.size(), kRemembered + 1);
  EXPECT_EQ(shown[0].id, 4000000000u);
  EXPECT_EQ(shown[1].id, 1u);

  server().press(4000000000u, "default");  // forgotten
  server().press(1, "default");            // the lowest id, still remembered
  ASSERT_TRUE(wait_log(R"(notification dm clicked \(body\)$)")) << log();
  EXPECT_EQ(log().find("notification live clicked"), std::string::npos);
}

// Large page notifications and rows with huge ids and kinds leave the app's memory and its log
// as they were.
TEST_F(NotificationsTest, LargeNotificationsAndRowsKeepMemoryBounded) {
  start_server();
  auto app = launch({"--minimized"});
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  ASSERT_TRUE(wait_log(R"(\] ready \d+ ms after launch$)"));
  push({{"id", "dm-warm-up"}, {"kind", "dm"}, {"body", "hola"}});
  ASSERT_EQ(server().wait_for(1, kWait).size(), 1u);
  const auto log_start = log().substr(0, log().find('\n'));

  // 40 rows with a 1 MiB id, then 8 with a 1 MiB kind. Held on to, an id costs about 2 MiB (the
  // seen ids, the notification awaiting its click) and a kind 1 MiB, and each kind is logged.
  // Fewer rows than the 200 of the field report: each is parsed three times on its way in,
  // which takes a debug build about a second.
  constexpr int kHugeIds = 40, kHugeKinds = 8;
  constexpr double kRowsGrowthLimitMib = 50;
  const double before_rows = resident_mib(app.pid());
  constexpr int kMiB = 1 << 20;
  for (int i = 0; i < kHugeIds + kHugeKinds; ++i) {
    const auto column = i < kHugeIds ? "id" : "kind";
    const auto answer = e2e::http_post_json(
        session().site_url() + "/__dev/realtime/push",
        json{{"row", {{"id", "huge-" + std::to_string(i)}, {"kind", "k" + std::to_string(i)}}},
             {"pad", {{column, kMiB}}}}
            .dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  // Frames are read in order: once this row is shown, every huge one has been read.
  push({{"id", "dm-after"}, {"kind", "dm"}, {"body", "hola"}});
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        return std::ranges::count(server().received(), std::string("Mensaje nuevo"),
                                  &e2e::ReceivedNotification::summary) == 2;
      },
      std::chrono::seconds(200)));
  const double after_rows = resident_mib(app.pid());
  EXPECT_LT(after_rows - before_rows, kRowsGrowthLimitMib)
      << before_rows << " MiB before the rows, " << after_rows << " after";
  EXPECT_EQ(server().received().size(), 2u) << "a row with a huge id or kind was shown";
  const auto text = log();
  EXPECT_LT(text.size(), 64u * 1024) << "huge kinds were logged";
  EXPECT_TRUE(text.starts_with(log_start)) << "the log started anew";

  // 2000 page notifications of 105000 characters each.
  constexpr std::size_t kPageNotifications = 2000;
  auto second = launch({"vesperia://pruebas/avalancha?cuantas=2000&titulo=5000&cuerpo=100000"});
  EXPECT_EQ(second.wait_exit(kWait), 0);
  ASSERT_TRUE(e2e::wait_until([&] { return count_events(R"("event":"flood")") == 1; },
                              std::chrono::seconds(120)));
  // The app has handled them once no more reach the service. So many at once are more than it
  // sends the service at a time and lets wait: the oldest were dropped, the newest shown.
  std::size_t count = 0;
  for (int quiet = 0, waited = 0; quiet < 5 && waited < 180; ++waited) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto now = server().received().size();
    quiet = now == count ? quiet + 1 : 0;
    count = now;
  }
  const auto shown = server().received();
  ASSERT_GT(shown.size(), 2u);
  EXPECT_EQ(shown.back().summary.size(), 80u);
  EXPECT_TRUE(shown.back().summary.starts_with(std::to_string(kPageNotifications - 1) + "T"))
      << shown.back().summary;
  // The app drops notifications only when more come than the service takes at a time, and then
  // says so. An engine that hands the page's notifications over at the pace the service answers
  // them has all of them shown: nothing is dropped, and nothing is said.
  const bool dropped = shown.size() < kPageNotifications + 2;
  const std::string busy(R"(\[WARN\]\[shell::notifications\] the notification service is busy: )");
  if (dropped) {
    EXPECT_TRUE(wait_log(busy)) << shown.size() << " shown";
  } else {
    EXPECT_FALSE(std::regex_search(log(), std::regex(busy)))
        << "all " << shown.size() << " were shown";
  }
  const double after_pages = resident_mib(app.pid());
  std::cout << shown.size() << " notifications shown; resident memory (MiB): " << before_rows
            << " before the rows, " << after_rows << " after them, " << after_pages
            << " after the page notifications\n";
  // Held on to, they would take about 400 MiB.
  EXPECT_LT(after_pages - after_rows, 100)
      << after_rows << " MiB before the page notifications, " << after_pages << " after";
}

}  // namespace
