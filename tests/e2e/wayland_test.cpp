// The real app on a Wayland desktop: headless Weston with its desktop shell, no X display at all.
// A Wayland client sees no other client's windows and this compositor has no input device, so
// the tests look at the screen through the compositor's screenshooter and drive the app through
// the session bus (notifications, tray, later launches) and the dev site, as the desktop would.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "support/http.h"
#include "support/notification_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Image;
using e2e::Rect;
using nlohmann::json;

constexpr auto kWait = 30s;
constexpr int kPanelHeight = 32;  // the desktop shell's panel along the top
// Where the title bar's parts sit in a 1280-pixel window (see the title bar's own test).
constexpr Rect kInbox{1108, 5, 30, 26};
constexpr Rect kBalanceArea{800, 5, 242, 26};
constexpr Rect kCaptionStrip{1142, 0, 138, 36};  // minimise, maximise and close
const std::string kCallId = "0f0e0d0c-0b0a-0908-0706-050403020100";
constexpr const char* kPushToTalkLabel = "Pulsar para hablar (F8) \u00B7 beta";

// The app's entry among KDE's global shortcuts.
std::string kde_component() {
  std::string identifier = VESPERIA_IDENTIFIER;
  if (identifier.ends_with(".desktop")) identifier.resize(identifier.size() - 8);
  return identifier;
}

// The part of the screen below the panel that changed between two pictures: where the app's
// window is, on a desktop that shows nothing else.
std::optional<Rect> changed_area(const Image& before, const Image& after) {
  int left = after.width, top = after.height, right = -1, bottom = -1;
  for (int y = kPanelHeight; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      if (before.at(x, y) == after.at(x, y)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Rect{left, top, right - left + 1, bottom - top + 1};
}

// A seat-less compositor gives no window the focus, so the title bar keeps its inactive look,
// its colours toned down: the lilac moon of the balance and the red unread badge are told by
// their hue, not by their exact values.
bool lilac(std::uint32_t p) {
  const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
  return b >= 0xA0 && b - r >= 12 && r - g >= 8;
}
bool live_red(std::uint32_t p) {
  const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
  return r >= 0xA0 && r - g >= 0x60 && r - b >= 0x40;
}

// The light glyph of a caption button on its dark strip.
bool glyph(std::uint32_t p) {
  return (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF) > 300;
}

// Whether a pixel of the part of the window's title bar passes the test.
bool title_bar_shows(const Image& shot, const Rect& window, const Rect& part,
                     bool (*colour)(std::uint32_t)) {
  for (int y = window.y + part.y; y < window.y + part.y + part.height && y < shot.height; ++y) {
    for (int x = window.x + part.x; x < window.x + part.x + part.width && x < shot.width; ++x) {
      if (colour(shot.at(x, y))) return true;
    }
  }
  return false;
}

// Lines of the toolkit's own, not the app's. GTK (in the app and in the engine's web processes)
// asks for the keyboard of a seat that this seat-less headless compositor does not have, whenever
// a window or a web view takes the focus. The engine's microphone source sets a property that
// this system's GStreamer does not know yet, on either display server.
bool toolkit_line(const std::string& line) {
  const bool seatless = line.find("Gdk-CRITICAL **") != std::string::npos &&
                        line.find("gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed") !=
                            std::string::npos;
  const bool media =
      line.starts_with("(WebKitWebProcess:") &&
      line.find("'GstAppSrc' has no property named 'automatic-eos'") != std::string::npos;
  return seatless || media;
}

class WaylandTest : public AppFixture {
 protected:
  e2e::SessionOptions session_options() const override {
    auto options = AppFixture::session_options();
    options.display_server = e2e::DisplayServer::wayland;
    return options;
  }

  void SetUp() override {
    AppFixture::SetUp();
    if (HasFatalFailure()) return;
    auto shot = e2e::wayland_screenshot(session());
    ASSERT_TRUE(shot) << shot.error();
    empty_desktop_ = std::move(*shot);
  }

  // Nothing of our own warns, in the log or on standard error, in any test, but for what a test
  // brings about and expects.
  void TearDown() override {
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      if (std::ranges::any_of(expected_warnings_, [&](const std::string& expected) {
            return line.find(expected) != std::string::npos;
          })) {
        continue;
      }
      EXPECT_EQ(line.find("[WARN]"), std::string::npos) << line;
      EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
    }
    for (const auto& output : outputs_) {
      std::istringstream err(e2e::read_file(output));
      for (std::string line; std::getline(err, line);) {
        const bool problem = line.find("WARNING **") != std::string::npos ||
                             line.find("CRITICAL **") != std::string::npos;
        if (problem && !toolkit_line(line)) ADD_FAILURE() << line;
      }
    }
  }

  // Starts the app with the shell's debug lines, which say what the desktop allowed, and waits
  // until it is ready.
  e2e::Process start(std::vector<std::string> args = {}, e2e::Environment env = {}) {
    env.emplace("SHELL_LOG_LEVEL", "debug");
    const auto before = e2e::read_file(paths().log_file).size();
    auto app = launch(std::move(args), env);
    outputs_.push_back(app.stderr_path());
    EXPECT_TRUE(e2e::wait_until(
        [&] {
          return e2e::read_file(paths().log_file).find("] ready ", before) != std::string::npos;
        },
        e2e::kStartTimeout))
        << app.stderr_text();
    return app;
  }

  bool logged(const std::string& text) {
    return e2e::wait_until([&] { return log().find(text) != std::string::npos; }, kWait);
  }

  // Where the app's window shows on the screen, once it shows and `condition` holds for it.
  std::optional<Rect> window_showing(
      const std::function<bool(const Image&, const Rect&)>& condition = nullptr) {
    std::optional<Rect> found;
    std::optional<Image> last;
    const bool shown = e2e::wait_until(
        [&] {
          auto shot = e2e::wayland_screenshot(session());
          if (!shot) return false;
          last = std::move(*shot);
          found = changed_area(empty_desktop_, *last);
          return found && (!condition || condition(*last, *found));
        },
        e2e::kStartTimeout, 200ms);
    if (!shown && last) {
      const auto name = testing::UnitTest::GetInstance()->current_test_info()->name();
      std::filesystem::create_directories(E2E_ARTEFACT_DIR);
      last->save_png(std::filesystem::path(E2E_ARTEFACT_DIR) / (std::string(name) + ".png"));
    }
    return shown ? found : std::nullopt;
  }

  bool nothing_shows() {
    auto shot = e2e::wayland_screenshot(session());
    return shot && !changed_area(empty_desktop_, *shot);
  }

  e2e::Process start_tray() {
    registrations_ = session().folder() / "registrations";
    return start_tray_watcher(registrations_);
  }

  std::string tray_item(std::size_t nth = 1) { return AppFixture::tray_item(registrations_, nth); }

  // The check state of a tray menu entry: 1, 0, or -1 for a plain entry; -2 when missing.
  int check_state(const std::string& item, const std::string& label) {
    std::string listed;
    sni({"entries", item}, &listed);
    std::istringstream in(listed);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (line.substr(0, tab) == label) return std::stoi(line.substr(tab + 1));
    }
    return -2;
  }

  void write_config(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(paths().config_dir);
    std::ofstream(paths().config_dir / name) << text;
  }
  json window_state() {
    return json::parse(e2e::read_file(paths().config_dir / ".window-state.json"), nullptr, false);
  }

  // The call page's reports of whether the user can be heard, oldest first.
  std::vector<std::string> sounds() {
    std::vector<std::string> out;
    for (const auto& event : e2e::site_events(session())) {
      const auto report = json::parse(event, nullptr, false);
      if (report.is_object() && report.value("type", "") == "call-sound")
        out.push_back(report.value("sound", ""));
    }
    return out;
  }
  bool last_sound_is(const std::string& value) {
    return e2e::wait_until(
        [&] {
          const auto all = sounds();
          return !all.empty() && all.back() == value;
        },
        15s);
  }
  // In the call and silent until the key the helper serves is held, heard while it is held.
  void expect_the_key_opens_the_microphone(const std::filesystem::path& helper_file) {
    ASSERT_TRUE(last_sound_is("off")) << log();
    std::ofstream(helper_file.string() + ".keys", std::ios::app) << "press\n";
    EXPECT_TRUE(last_sound_is("on"));
    std::ofstream(helper_file.string() + ".keys", std::ios::app) << "release\n";
    EXPECT_TRUE(last_sound_is("off"));
  }

  Image empty_desktop_;
  std::vector<std::filesystem::path> outputs_;
  std::vector<std::string> expected_warnings_;
  std::filesystem::path registrations_;
};

TEST_F(WaylandTest, TheAppRunsNativelyThroughItsStartScreenToTheSiteWithTheTitleBarStatus) {
  auto tray = start_tray();
  auto app = start({"vesperia://mensajes?tab=solicitudes"});
  EXPECT_TRUE(logged("] display server: Wayland\n")) << log();
  // The headless compositor has no graphics processor: Qt WebEngine learns it from OpenGL there.
  if (e2e::engine() == e2e::Engine::qt_webengine) {
    // The application id desktops match to the desktop entry.
    EXPECT_TRUE(logged("] desktop entry: " VESPERIA_IDENTIFIER "\n")) << log();
    EXPECT_TRUE(logged("] compositing: processor (OpenGL renderer llvmpipe") ||
                logged("] compositing: processor (no OpenGL context)"))
        << log();
  }

  // The start screen waited for the connection, then opened the link's page first.
  ASSERT_TRUE(site_was_asked("/mensajes", "?tab=solicitudes"));
  const auto pages = site_pages();
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages[0].path, "/mensajes");

  // The frameless window at its first size, the signed-in user's balance in its title bar, no
  // unread badge, and the caption buttons painted beside it.
  auto window = window_showing([&](const Image& shot, const Rect& w) {
    return title_bar_shows(shot, w, kBalanceArea, lilac) &&
           !title_bar_shows(shot, w, kInbox, live_red) &&
           title_bar_shows(shot, w, kCaptionStrip, glyph);
  });
  ASSERT_TRUE(window) << log();
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 800);

  // The site's status follows into the title bar.
  ASSERT_EQ(e2e::http_post_json(session().site_url() + "/__dev/viewer",
                                json{{"lunas", 1234567}, {"plus", true}, {"unread", 5}}.dump())
                .status,
            200);
  EXPECT_TRUE(window_showing([&](const Image& shot, const Rect& w) {
    return title_bar_shows(shot, w, kInbox, live_red);
  }));

  // The desktop offers no global-shortcuts portal here; push-to-talk is off, so nothing asks.
  EXPECT_EQ(log().find("push-to-talk"), std::string::npos) << log();
  app.terminate();
  EXPECT_TRUE(app.wait_exit(kWait));
}

TEST_F(WaylandTest, NotificationButtonsActAndBringTheWindowForwardWithTheirToken) {
  // This desktop has no sound device: the call asks the service for its sound.
  expected_warnings_.push_back("the ring cannot play here");
  auto started = e2e::NotificationServer::start(session().dbus_address());
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  auto tray = start_tray();
  auto app = start({"--minimized"});
  ASSERT_TRUE(site_follows_rows());
  EXPECT_TRUE(nothing_shows());

  // "Rechazar" acts in the page and leaves the window in the tray.
  ASSERT_TRUE(push({{"id", "call-1"},
                    {"kind", "call"},
                    {"body", "Ana te está llamando"},
                    {"href", "/llamadas?llamada=" + kCallId}})
                  .is_object());
  auto shown = server.wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u) << log();
  EXPECT_EQ(shown[0].summary, "Llamada de Ana");
  server.press(shown[0].id, "decline", "e2e-token-decline");
  EXPECT_TRUE(site_received("POST /api/calls/decline", kCallId));
  EXPECT_TRUE(nothing_shows());

  // "Aceptar" on a friend request answers it in the page and brings the window forward with the
  // token the notification service sent for that click.
  ASSERT_TRUE(push({{"id", 77},
                    {"kind", "friend_request"},
                    {"body", "Marta quiere ser tu amiga"},
                    {"href", "/marta_92"}})
                  .is_object());
  shown = server.wait_for(2, kWait);
  ASSERT_EQ(shown.size(), 2u);
  server.press(shown[1].id, "accept", "e2e-token-accept");
  EXPECT_TRUE(site_received("POST /api/friends/respond", R"("action":"accept")")) << log();
  EXPECT_TRUE(window_showing());
  EXPECT_TRUE(logged("] window brought forward with an activation token\n")) << log();
}

// GNOME Shell 43 sends no activation token and refuses one the app makes itself; the one click it
// brings a program forward for is a click on the body of a notification that has no action for
// it, naming the program's desktop entry. Its shell launches a program that shows no window, with
// a token of its own; the app learns of the click from being brought forward as the notification
// closes, and the page then opens what the notification is about.
TEST_F(WaylandTest, OnGnomeTheBodyClickIsTheShellsAndBringsTheWindowForward) {
  // This desktop has no sound device: the call asks the service for its sound.
  expected_warnings_.push_back("the ring cannot play here");
  auto started = e2e::NotificationServer::start_gnome_shell(session().dbus_address());
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  auto tray = start_tray();
  auto app = start({"--minimized"});
  ASSERT_TRUE(site_follows_rows());
  // A notification the user only dismisses is no click: nothing opens.
  ASSERT_TRUE(push({{"id", 79}, {"kind", "friend_request"}, {"body", "Marta quiere ser tu amiga"}})
                  .is_object());
  auto shown = server.wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u) << log();
  server.dismiss(shown[0].id);
  std::this_thread::sleep_for(4s);  // past the time the shell takes to bring a program forward
  EXPECT_EQ(log().find("clicked"), std::string::npos) << log();
  EXPECT_TRUE(nothing_shows());

  ASSERT_TRUE(push({{"id", "call-7"},
                    {"kind", "call"},
                    {"body", "Ana te está llamando"},
                    {"href", "/llamadas?llamada=" + kCallId}})
                  .is_object());
  shown = server.wait_for(2, kWait);
  ASSERT_EQ(shown.size(), 2u) << log();

  std::optional<e2e::Process> launched;
  server.click_body(shown[1].id, [&](const std::string& entry) {
    EXPECT_EQ(entry, VESPERIA_IDENTIFIER);
    launched = launch({}, {{"XDG_ACTIVATION_TOKEN", "gnome-shell-launch"}});
  });
  ASSERT_TRUE(launched) << "the shell had no program to bring forward";
  EXPECT_EQ(launched->wait_exit(kWait), 0);
  EXPECT_TRUE(window_showing()) << log();
  EXPECT_TRUE(logged("] window brought forward with an activation token\n")) << log();
  EXPECT_TRUE(logged("] notification call clicked (body)\n")) << log();
  EXPECT_TRUE(site_was_asked("/llamadas", "?llamada=" + kCallId)) << log();
  EXPECT_TRUE(app.running());
}

// With no tray, a --minimized start (or "Cerrar") leaves the window minimised, and GNOME Shell's
// notification buttons come with no token to bring it back: "Aceptar" still brings the call's
// window forward, and counts once, not again as a click on the body when the shell closes it.
TEST_F(WaylandTest, AceptarWithoutATokenBringsTheMinimisedWindowForwardOnce) {
  expected_warnings_.push_back("the ring cannot play here");
  expected_warnings_.push_back("tray icon not shown");
  auto started = e2e::NotificationServer::start_gnome_shell(session().dbus_address());
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  auto app = start({"--minimized"});
  ASSERT_TRUE(site_follows_rows());

  ASSERT_TRUE(push({{"id", "call-8"},
                    {"kind", "call"},
                    {"body", "Ana te está llamando"},
                    {"href", "/llamadas?llamada=" + kCallId}})
                  .is_object());
  const auto shown = server.wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u) << log();
  server.press(shown[0].id, "accept");
  // This compositor shows a minimised window all the same: the log tells what the app did.
  EXPECT_TRUE(logged("] minimised window mapped afresh to come forward\n")) << log();
  EXPECT_TRUE(window_showing()) << log();
  EXPECT_TRUE(site_was_asked("/llamadas", "?llamada=" + kCallId + "&aceptar=1")) << log();
  std::this_thread::sleep_for(4s);  // past the time the shell takes to bring a program forward
  EXPECT_NE(log().find("] notification call clicked (accept)\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("] notification call clicked (body)"), std::string::npos) << log();
  EXPECT_TRUE(app.running());
}

TEST_F(WaylandTest, ASecondLaunchRevealsTheHiddenWindowOnItsLinksPage) {
  auto tray = start_tray();
  auto app = start({"--minimized"});
  ASSERT_TRUE(site_was_asked("/"));
  EXPECT_TRUE(nothing_shows());

  auto second = launch({"vesperia://noches/12"}, {{"XDG_ACTIVATION_TOKEN", "e2e-second-launch"}});
  EXPECT_EQ(second.wait_exit(kWait), 0);
  EXPECT_TRUE(site_was_asked("/noches/12"));
  EXPECT_TRUE(window_showing()) << log();
  EXPECT_TRUE(logged("] window brought forward with an activation token\n")) << log();
  EXPECT_TRUE(app.running());
}

// A panel that starts after the app (at login, or back after a crash): the icon registers with
// its watcher then, and the window that the --minimized start kept minimised goes to the tray
// and comes back through the icon.
TEST_F(WaylandTest, AWatcherThatStartsAfterTheAppGetsTheIcon) {
  const std::string no_tray =
      "[WARN][vesperia_desktop_lib::tray] tray icon not shown: no StatusNotifierWatcher on the "
      "session bus (no XEmbed tray on Wayland)";
  expected_warnings_.push_back(no_tray);
  auto app = start({"--minimized"});
  ASSERT_TRUE(logged(no_tray)) << log();
  auto tray = start_tray();
  const auto item = tray_item();
  ASSERT_FALSE(item.empty()) << log();
  EXPECT_TRUE(
      logged("[INFO][shell::tray] tray icon shown: a StatusNotifierWatcher appeared on "
             "the session bus"));
  EXPECT_TRUE(nothing_shows());
  ASSERT_EQ(sni({"activate", item}), 0);
  EXPECT_TRUE(window_showing()) << log();
  EXPECT_TRUE(app.running());
}

TEST_F(WaylandTest, TraySettingsAndTheWindowSizeAndMaximisedStateAreKept) {
  auto tray = start_tray();
  write_config(
      ".window-state.json",
      R"({"main": {"x": 100, "y": 80, "width": 1000, "height": 700, "maximized": false}})");
  {
    auto app = start();
    const auto window = window_showing();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1000);
    EXPECT_EQ(window->height, 700);
    // The compositor places the window; the app says so once.
    EXPECT_TRUE(
        logged("] window position left to the compositor: Wayland clients cannot place "
               "their windows\n"));

    const auto item = tray_item();
    ASSERT_FALSE(item.empty());
    ASSERT_EQ(sni({"menu", item, "Al minimizar, ocultar en la bandeja"}), 0);
    EXPECT_TRUE(e2e::wait_until(
        [&] {
          return e2e::read_file(paths().config_dir / "settings.json")
                     .find("\"minimizeToTray\": true") != std::string::npos;
        },
        10s));
    ASSERT_EQ(sni({"menu", item, "Salir de VESPERIA"}), 0);
    EXPECT_EQ(app.wait_exit(kWait), 0);
  }
  auto saved = window_state()["main"];
  EXPECT_EQ(saved["width"], 1000) << saved;
  EXPECT_EQ(saved["height"], 700) << saved;
  EXPECT_EQ(saved["maximized"], false) << saved;

  // Maximised the last time: maximised again, its normal size kept for later.
  saved["maximized"] = true;
  write_config(".window-state.json", json{{"main", saved}}.dump());
  {
    auto app = start();
    const auto item = tray_item(2);
    EXPECT_EQ(check_state(item, "Al minimizar, ocultar en la bandeja"), 1);
    const auto window = window_showing([](const Image&, const Rect& w) { return w.width == 1920; });
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1920);
    EXPECT_EQ(window->y, kPanelHeight);
    ASSERT_EQ(sni({"menu", item, "Salir de VESPERIA"}), 0);
    EXPECT_EQ(app.wait_exit(kWait), 0);
  }
  saved = window_state()["main"];
  EXPECT_EQ(saved["maximized"], true) << saved;
  EXPECT_EQ(saved["width"], 1000) << saved;
  EXPECT_EQ(saved["height"], 700) << saved;
}

// Push-to-talk on Wayland goes through the desktop portal: the key the user holds there opens the
// call's microphone while it is held.
TEST_F(WaylandTest, PushToTalkTakesItsKeyFromTheDesktopPortal) {
  const auto portal_file = session().folder() / "portal";
  auto portal = launch_helper({PORTAL_HELPER, portal_file.string()});
  ASSERT_TRUE(
      e2e::wait_until([&] { return e2e::read_file(portal_file).starts_with("ready\n"); }, 20s));
  write_config("settings.json", R"({"pushToTalk": true})");
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/llamadas?aceptar=1&medir=1"));
  auto tray = start_tray();
  auto app = start({}, steady_microphone());
  EXPECT_TRUE(logged("] global shortcuts through the desktop portal (Wayland session)\n"));
  ASSERT_TRUE(e2e::wait_until(
      [&] { return e2e::read_file(portal_file).find("bound F8 F8\n") != std::string::npos; },
      e2e::kStartTimeout))
      << e2e::read_file(portal_file) << log();

  expect_the_key_opens_the_microphone(portal_file);
}

// On Plasma a program that is not sandboxed holds its key through the desktop's own global-
// shortcut service, which KDE's portal leaves it to: the portal, asked, would grant nothing.
TEST_F(WaylandTest, PushToTalkOnPlasmaHoldsItsKeyThroughKdesGlobalShortcuts) {
  const auto kde_file = session().folder() / "kglobalaccel";
  const auto portal_file = session().folder() / "portal";
  auto kde = launch_helper({PORTAL_HELPER, "--kglobalaccel", kde_file.string()});
  auto portal = launch_helper({PORTAL_HELPER, "--grants-none", portal_file.string()});
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        return e2e::read_file(kde_file).starts_with("ready\n") &&
               e2e::read_file(portal_file).starts_with("ready\n");
      },
      20s));
  write_config("settings.json", R"({"pushToTalk": true})");
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/llamadas?aceptar=1&medir=1"));
  auto tray = start_tray();
  auto env = steady_microphone();
  env["XDG_CURRENT_DESKTOP"] = "KDE";
  auto app = start({}, env);
  EXPECT_TRUE(logged("] global shortcuts through KDE's kglobalaccel (Plasma on Wayland)\n"));
  // F8 in Qt's notation (Qt::Key_F8), under the program's identifier less its ".desktop", which
  // would make KDE's service take the entry for a desktop file's launcher.
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        return e2e::read_file(kde_file).find("registered " + kde_component() + " F8 16777271\n") !=
               std::string::npos;
      },
      e2e::kStartTimeout))
      << e2e::read_file(kde_file) << log();
  expect_the_key_opens_the_microphone(kde_file);
  EXPECT_EQ(e2e::read_file(portal_file), "ready\n");

  // Switched off from the tray, and on again and the app quit: each time the key goes back to
  // the desktop (which would otherwise keep it from every other program).
  const auto given_back = [&](std::size_t times) {
    return e2e::wait_until(
        [&] {
          const auto text = e2e::read_file(kde_file);
          const std::string line = "unregistered " + kde_component() + " F8\n";
          std::size_t found = 0;
          for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++found;
          }
          return found >= times;
        },
        kWait);
  };
  ASSERT_EQ(sni({"menu", tray_item(), kPushToTalkLabel}), 0);
  EXPECT_TRUE(given_back(1)) << e2e::read_file(kde_file);
  ASSERT_EQ(sni({"menu", tray_item(), kPushToTalkLabel}), 0);
  ASSERT_EQ(sni({"menu", tray_item(), "Salir de VESPERIA"}), 0);
  EXPECT_EQ(app.wait_exit(kWait), 0);
  EXPECT_TRUE(given_back(2)) << e2e::read_file(kde_file);
}

// A desktop that answers but grants no key: push-to-talk is off everywhere and the user is told,
// so no call's microphone waits for a key that never comes.
struct Refusal {
  const char* name;
  const char* helper_mode;
  const char* desktop;  // XDG_CURRENT_DESKTOP
  const char* why;      // the shell's reason in the warning
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class PushToTalkRefusedTest : public WaylandTest, public testing::WithParamInterface<Refusal> {};

TEST_P(PushToTalkRefusedTest, LeavesPushToTalkOffAndSaysSo) {
  const auto& refusal = GetParam();
  const auto helper_file = session().folder() / "shortcuts";
  auto helper = launch_helper({PORTAL_HELPER, refusal.helper_mode, helper_file.string()});
  ASSERT_TRUE(
      e2e::wait_until([&] { return e2e::read_file(helper_file).starts_with("ready\n"); }, 20s));
  write_config("settings.json", R"({"pushToTalk": true})");
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/llamadas?aceptar=1&medir=1"));
  const std::string not_registered =
      std::string("[WARN][vesperia_desktop_lib::ptt] push-to-talk shortcut F8 not registered: ") +
      refusal.why;
  expected_warnings_ = {not_registered};
  auto notices = e2e::NotificationServer::start(session().dbus_address());
  ASSERT_TRUE(notices) << notices.error();
  auto tray = start_tray();
  auto env = steady_microphone();
  env["XDG_CURRENT_DESKTOP"] = refusal.desktop;
  auto app = start({}, env);

  EXPECT_TRUE(logged(not_registered + "\n")) << log();
  const auto shown = (*notices)->wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Pulsar para hablar no está disponible");
  EXPECT_EQ(shown[0].body,
            "No se ha podido usar la tecla F8. Puede que otra app ya la tenga reservada.");
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return e2e::read_file(paths().config_dir / "settings.json").find("\"pushToTalk\": false") !=
               std::string::npos;
      },
      kWait));
  // The call's page was told: its microphone is open, not waiting for the key.
  EXPECT_TRUE(last_sound_is("on")) << log();
  EXPECT_EQ(check_state(tray_item(), kPushToTalkLabel), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, PushToTalkRefusedTest,
    testing::Values(
        Refusal{"APortalThatBindsNothing", "--grants-none", "GNOME",
                "the desktop portal bound no shortcut (it grants none to this program)"},
        Refusal{"PlasmaWithTheKeyTaken", "--kglobalaccel-taken", "KDE",
                "KDE's global shortcuts gave the key to another program"}),
    [](const auto& test) { return std::string(test.param.name); });

// A portal that takes its name and never answers holds nothing up: the window shows and the
// site loads while push-to-talk still waits; once the portal's time is up the user is told and
// push-to-talk is off.
TEST_F(WaylandTest, APortalThatNeverAnswersHoldsUpNeitherStartUpNorTheSite) {
  const auto portal_file = session().folder() / "portal";
  auto portal = launch_helper({PORTAL_HELPER, "--silent", portal_file.string()});
  ASSERT_TRUE(
      e2e::wait_until([&] { return e2e::read_file(portal_file).starts_with("ready\n"); }, 20s));
  write_config("settings.json", R"({"pushToTalk": true})");
  const std::string timed_out =
      "[WARN][shell] the desktop portal did not answer (its version) in 5 s";
  const std::string not_registered =
      "[WARN][vesperia_desktop_lib::ptt] push-to-talk shortcut F8 not registered: the desktop "
      "portal did not answer (its version) in 5 s";
  expected_warnings_ = {timed_out, not_registered};
  auto notices = e2e::NotificationServer::start(session().dbus_address());
  ASSERT_TRUE(notices) << notices.error();
  auto tray = start_tray();
  auto app = start();
  ASSERT_TRUE(site_was_asked("/"));
  ASSERT_TRUE(window_showing());
  EXPECT_NE(e2e::read_file(portal_file).find("asked Get\n"), std::string::npos);

  EXPECT_TRUE(logged(timed_out + "\n")) << log();
  EXPECT_TRUE(logged(not_registered + "\n")) << log();
  const auto shown = (*notices)->wait_for(1, kWait);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Pulsar para hablar no está disponible");
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        return e2e::read_file(paths().config_dir / "settings.json").find("\"pushToTalk\": false") !=
               std::string::npos;
      },
      kWait));
  // Start-up finished before the portal's answer was given up on, not after.
  const auto text = log();
  EXPECT_LT(text.find("] ready "), text.find(not_registered)) << text;
  EXPECT_TRUE(app.running());
}

}  // namespace
