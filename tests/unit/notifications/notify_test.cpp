/*
 * Checks whether a notification is shown, and with what title and text, for the three ways in.
 * Realtime rows are held back when their id was seen before, when the setting is off or when a
 * window of the app has the focus; page notifications obey the setting but not the focus; the
 * app's own notices ignore the setting. Tests build a fresh desktop and read the fake notifier and
 * the log afterwards. The remembered realtime ids are not part of that desktop, so rows need an
 * unused id wherever they are expected to show.
 */
#include "notifications/notify.h"

#include <gtest/gtest.h>

#include <atomic>

#include "config/settings.h"
#include "fake_desktop.h"
#include "fake_shell.h"
#include "services/tray.h"
#include "window/frame.h"

namespace {

using fake::FakeApp;
using vesperia::notify::Notification;
using vesperia::realtime::RealtimeRow;
namespace notify = vesperia::notify;

// Each test's realtime ids are its own: the remembered ids live for the process.
std::string fresh_id() {
  // Static, so the numbering carries on across tests: row-0, row-1 and so on, without a repeat in
  // one process.
  static std::atomic<int> next = 0;
  return "row-" + std::to_string(next++);
}

// The app with its main window hidden in the tray, notifications on.
struct Desktop : FakeDesktop {
  Desktop() : FakeDesktop({"titlebar", "site"}) {}
  std::shared_ptr<fake::FakeWindow> popup() {
    // Only the label is set; tests that need the pop-up visible or focused set those flags
    // themselves.
    shell::WindowConfig config;
    config.label = "popup-1";
    return std::static_pointer_cast<fake::FakeWindow>(*app.create_window(config));
  }
  const std::vector<fake::FakeNotifier::Shown>& shown() { return app.notifications->shown; }
};

TEST(SeenIds, RemembersTheLast500) {
  notify::SeenIds seen;
  EXPECT_TRUE(seen.first_time("a"));
  EXPECT_FALSE(seen.first_time("a"));
  // Together with "a" this makes exactly 500 ids, the most that are remembered.
  for (int i = 0; i < 499; ++i) ASSERT_TRUE(seen.first_time(std::to_string(i)));
  // Asking again does not renew an id's place. Had it done so, the next new id would push out "0"
  // and "a" would still be known.
  EXPECT_FALSE(seen.first_time("a"));  // 500 ids: "a" is still there
  EXPECT_TRUE(seen.first_time("500th"));
  EXPECT_TRUE(seen.first_time("a"));  // the 501st pushed it out
}

TEST(NotifyRealtime, ShowsANewRowOnceWithItsTitle) {
  Desktop desktop;
  // The title is taken from the body: the text before the call marker is "Ana", which gives
  // "Llamada de Ana".
  const RealtimeRow row{fresh_id(), "call", "Ana te está llamando", "/llamadas?llamada=x"};
  notify::notify_realtime(desktop.app, row);
  // Same id as the line before, so this one is dropped.
  notify::notify_realtime(desktop.app, row);
  ASSERT_EQ(desktop.shown().size(), 1u);
  EXPECT_EQ(desktop.shown()[0].notification.summary, "Llamada de Ana");
  EXPECT_EQ(desktop.shown()[0].notification.body, "Ana te está llamando");
  EXPECT_TRUE(
      desktop.log.contains("[INFO][vesperia_desktop_lib::notify] notification call "
                           "(realtime) shown"));
  EXPECT_EQ(desktop.main->attention_requests, 0);  // hidden in the tray: nothing to mark
}

TEST(NotifyRealtime, ARowNotShownIsStillSeen) {
  Desktop desktop;
  const RealtimeRow row{fresh_id(), "dm", "hola", std::nullopt};
  // The id is remembered even though the setting stops the row. A row that arrives again after the
  // setting is turned on must not pop up late.
  desktop.notifications(false);
  notify::notify_realtime(desktop.app, row);
  EXPECT_TRUE(desktop.log.contains(
      "[INFO][vesperia_desktop_lib::notify] notification dm not shown: desktop notifications off"));
  desktop.notifications(true);
  notify::notify_realtime(desktop.app, row);
  EXPECT_TRUE(desktop.shown().empty());
}

TEST(NotifyRealtime, FollowsTheFocusOfEveryWindow) {
  struct Case {
    const char* name;
    bool main_visible, main_focused, main_minimized, popup_visible, popup_focused;
    bool shown;
  };
  // A window holds notifications back only if it is visible, focused and not minimised. The
  // minimised main window and the hidden pop-up both still carry the focused flag, yet the row is
  // shown.
  const Case cases[] = {
      {"main focused", true, true, false, false, false, false},
      {"main visible behind another app", true, false, false, false, false, true},
      {"main minimised", true, true, true, false, false, true},
      {"main hidden", false, false, false, false, false, true},
      {"pop-up focused", true, false, false, true, true, false},
      {"pop-up hidden", true, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    desktop.main->visible = c.main_visible;
    desktop.main->focused = c.main_focused;
    desktop.main->minimized = c.main_minimized;
    // The pop-up exists in all six cases, with its flags set explicitly, so the main window's
    // cases also run with a second window present.
    auto popup = desktop.popup();
    popup->visible = c.popup_visible;
    popup->focused = c.popup_focused;
    // A new id for each case; with a shared one, the later cases would be dropped as already seen
    // and prove nothing about focus.
    notify::notify_realtime(desktop.app, {fresh_id(), "live", "x", std::nullopt});
    EXPECT_EQ(desktop.shown().size(), c.shown ? 1u : 0u);
    EXPECT_EQ(desktop.log.contains("[INFO][vesperia_desktop_lib::notify] notification live not "
                                   "shown: VESPERIA has the focus"),
              !c.shown);
  }
}

TEST(RequestAttention, MarksOnlyAVisibleUnfocusedMainWindow) {
  // Visible, focused, expected requests. A hidden window has nothing to mark and a focused one
  // needs no mark.
  const std::tuple<bool, bool, int> cases[] = {
      {true, false, 1}, {true, true, 0}, {false, false, 0}};
  for (const auto& [visible, focused, requests] : cases) {
    Desktop desktop;
    desktop.main->visible = visible;
    desktop.main->focused = focused;
    notify::request_attention(desktop.app);
    EXPECT_EQ(desktop.main->attention_requests, requests) << visible << focused;
  }
}

TEST(NotifyPage, ShowsWhileFocusedAndCutsTexts) {
  Desktop desktop;
  // In this state a realtime row would be held back; a page notification is shown all the same.
  desktop.main->visible = desktop.main->focused = true;
  const std::string title(100, 't');
  std::string body;
  // Each "ñ" is two bytes in UTF-8, so the body is 310 characters in 620 bytes. The limit of 300
  // characters leaves 600 bytes; a cut at 300 bytes would keep only half of that.
  for (int i = 0; i < 310; ++i) body += "ñ";
  EXPECT_TRUE(notify::notify_page(desktop.app, "site", 7, title, body));
  ASSERT_EQ(desktop.shown().size(), 1u);
  EXPECT_EQ(desktop.shown()[0].notification.summary, std::string(80, 't'));
  EXPECT_EQ(desktop.shown()[0].notification.body, body.substr(0, 600));
  EXPECT_TRUE(
      desktop.log.contains("[INFO][vesperia_desktop_lib::notify] notification (page) shown"));

  desktop.notifications(false);
  // False tells the caller that nothing was shown; the count below stays at the one from before.
  EXPECT_FALSE(notify::notify_page(desktop.app, "site", 8, "t", "b"));
  EXPECT_TRUE(
      desktop.log.contains("[INFO][vesperia_desktop_lib::notify] notification page not shown: "
                           "desktop notifications off"));
  EXPECT_EQ(desktop.shown().size(), 1u);
}

TEST(NotifyApp, ShowsWhateverTheSettingAndNeverCuts) {
  Desktop desktop;
  desktop.notifications(false);
  // Longer than the 80 characters a page title is cut to, so a shared cut would show up here.
  const std::string title(120, 'x');
  notify::notify_app(desktop.app, title, "cuerpo");
  ASSERT_EQ(desktop.shown().size(), 1u);
  EXPECT_EQ(desktop.shown()[0].notification.summary, title);
}

TEST(TitleForKind, GivesEachKindItsTitle) {
  // "call" is absent because its title depends on the body. Matching is exact: "DM" falls back to
  // "VESPERIA" just as an empty or unknown kind does.
  const std::pair<const char*, const char*> kinds[] = {
      {"dm", "Mensaje nuevo"},
      {"live", "En directo ahora"},
      {"lunas", "Varev"},
      {"staff", "Equipo de VESPERIA"},
      {"report", "Tu reporte"},
      {"mission", "Misión completada"},
      {"welcome", "¡Bienvenido a VESPERIA!"},
      {"new_video", "Vídeo nuevo"},
      {"wall_post", "Nuevo mensaje en tu tablón"},
      {"wall_reply", "Te han respondido en un tablón"},
      {"redemption", "Tu canje"},
      {"prediction", "Predicción"},
      {"moderation", "Aviso de moderación"},
      {"achievement", "¡Logro desbloqueado!"},
      {"channel_team", "Equipo del canal"},
      {"group_message", "Mensaje de grupo"},
      {"support_reply", "Respuesta de soporte"},
      {"night_reminder", "Recordatorio de tu Noche"},
      {"friend_request", "Solicitud de amistad"},
      {"friend_accepted", "Nueva amistad"},
      {"partner_application", "Solicitud de partner"},
      {"watch_together_invite", "Invitación a Verur Aredovod"},
      {"", "VESPERIA"},
      {"DM", "VESPERIA"},
      {"unknown", "VESPERIA"},
  };
  for (const auto& [kind, title] : kinds) {
    EXPECT_EQ(notify::title_for_kind(kind, "x"), title) << kind;
  }
}

TEST(TitleForKind, NamesTheCaller) {
  // 40 characters but 41 bytes, which shows that the limit on a caller's name counts characters.
  const std::string forty = "Ñ" + std::string(39, 'a');
  // The name is the text before a marker, with its spaces kept. If both markers occur, it ends at
  // " ha iniciado", giving "Marta" and not "Marta ha iniciado algo y". An empty name, or one of 41
  // characters, gives the plain "Llamada".
  const std::pair<std::string, std::string> bodies[] = {
      {"Marta te está llamando", "Llamada de Marta"},
      {"Marta ha iniciado una llamada de grupo", "Llamada de Marta"},
      {"Marta ha iniciado algo y te está llamando", "Llamada de Marta"},
      {" te está llamando", "Llamada"},
      {"Sin marcador", "Llamada"},
      {"Marta te esta llamando", "Llamada"},  // no accent: no marker
      {forty + " te está llamando", "Llamada de " + forty},
      {forty + "b te está llamando", "Llamada"},
      {"  Ana  te está llamando", "Llamada de   Ana "},
  };
  for (const auto& [body, title] : bodies) {
    EXPECT_EQ(notify::title_for_kind("call", body), title) << body;
  }
}

TEST(NotificationJson, WritesEveryMemberInOrder) {
  // The initialiser order is source, title, body, kind, href, id, which differs from the JSON
  // order. A text id is written with quotes.
  const Notification realtime{
      "realtime",       "Solicitud de amistad", "Ana \"quiere\" ser tu amiga",
      "friend_request", std::nullopt,           "812"};
  EXPECT_EQ(notify::to_json(realtime),
            R"({"source":"realtime","id":"812","kind":"friend_request","title":"Solicitud de )"
            R"(amistad","body":"Ana \"quiere\" ser tu amiga","href":null})");
  // A numeric id is written as a bare number, and missing members are written as null, not left
  // out.
  const Notification page{"page", "t", "b", std::nullopt, std::nullopt, 3u};
  EXPECT_EQ(notify::to_json(page),
            R"({"source":"page","id":3,"kind":null,"title":"t","body":"b","href":null})");
}

TEST(TrayHint, ShowsOnTheFirstCloseToTheTrayOnly) {
  Desktop desktop;
  // Settings get a folder of their own under the test directory, since closing to the tray changes
  // tray_hint_shown.
  desktop.app.configuration_dir = testing::TempDir() + "tray-hint";
  (void)desktop.main->on_event([&](const shell::WindowEvent& e, shell::WindowEventContext& c) {
    // The fixture does not route window events, so the test passes them to the frame's handler
    // itself.
    vesperia::frame::on_window_event(desktop.app, e, c);
  });
  // The hint is the app's own notice and has to appear with the setting off.
  desktop.notifications(false);
  ASSERT_TRUE(vesperia::tray::build_tray(desktop.app));  // the window hides to a tray icon
  desktop.main->fire({shell::WindowEvent::CloseRequested{}});
  // By now tray_hint_shown is set, so this close hides the window without a second hint.
  desktop.main->fire({shell::WindowEvent::CloseRequested{}});
  ASSERT_EQ(desktop.shown().size(), 1u);
  EXPECT_EQ(desktop.shown()[0].notification.summary, "VESPERIA sigue abierto");
  EXPECT_TRUE(vesperia::settings::get(desktop.app).tray_hint_shown);
}

}  // namespace
