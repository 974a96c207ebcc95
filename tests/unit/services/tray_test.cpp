/*
 * Drives the tray menu, its icon and push-to-talk against a fake shell, from a menu choice or
 * window event to its effects. Desk assembles the app in start(), which must run before a test
 * touches the windows or the tray. A choice enters through app.tray->choose() and is judged by the
 * check mark, the settings in memory and in settings.json, the scripts sent to the web views, and
 * the log. The tray and the shortcut registration can also answer late, through refuse(), accept()
 * and answer_pending(), and several tests turn on what the app did before that answer came.
 */
#include "services/tray.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "config/settings.h"
#include "fake_shell.h"
#include "pages/links.h"
#include "services/ptt.h"
#include "shell/platform.h"
#include "startup/lib.h"
#include "window/frame.h"

namespace {

namespace fs = std::filesystem;
using shell::MenuEntry;
using shell::TrayEvent;
using vesperia::settings::Settings;
namespace tray = vesperia::tray;
namespace ptt = vesperia::ptt;

// The chord the default shortcut text "F8" has to parse to; tests compare it with what ended up
// registered.
const shell::Chord kF8{0, "F8"};

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error.
std::string stored_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The app as start-up leaves it: settings from a temporary folder, the main window with its two
// web views, a pop-up window, and (unless a test says otherwise) the tray.
struct Desk {
  fake::FakeApp app;
  fs::path folder;
  std::shared_ptr<fake::FakeWindow> main, popup;
  fake::LogCapture log;

  // The process id and the name keep parallel runs and separate tests apart: process 4211 running
  // UpdateItemText works in tray-4211-UpdateItemText.
  explicit Desk(const std::string& name)
      : folder(fs::temp_directory_path() / ("tray-" + std::to_string(::getpid()) + "-" + name)) {
    // Leftovers of a run with the same process id would otherwise be read back by stored(). The
    // folder is only cleared, not created, so a test that writes into it directly has to create it
    // first.
    fs::remove_all(folder);
    app.configuration_dir = folder;
  }
  ~Desk() { fs::remove_all(folder); }

  // Separate from the constructor so that a test can prepare the app first, and because
  // ASSERT_TRUE returns from its function, which a constructor does not allow. The states go in
  // before the windows and the tray that use them.
  void start(Settings settings = {}, bool with_tray = true) {
    // The settings go straight into memory and no file is read, so settings.json does not reflect
    // them until something saves.
    app.states().manage(std::make_shared<vesperia::settings::SettingsState>(std::move(settings)));
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    vesperia::frame::connect(app, vesperia::window_hooks());
    main = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    (void)main->add_webview(fake::view_config("titlebar"), {});
    (void)main->add_webview(fake::view_config("site"), {});
    // Later checks rely on this starting point: a shown window whose 800 pixels of height are
    // shared by title bar and site.
    main->visible = true;
    main->size = {1280, 800};
    (void)main->on_event([this](const shell::WindowEvent& e, shell::WindowEventContext& c) {
      // Without this link main->fire() would never reach the app's own handling of closing,
      // minimising and focus. The handler holds a pointer to this Desk, so a Desk must stay where
      // it was built.
      vesperia::frame::on_window_event(app, e, c);
    });
    // fetch_add returns the value before the increment, so with the counter at 3 this window is
    // popup-3 and the next one popup-4. Sharing the app's counter keeps labels from repeating when
    // one test builds several Desks.
    const auto label = "popup-" + std::to_string(vesperia::links::POPUP_COUNTER.fetch_add(1));
    shell::WindowConfig popup_config;
    popup_config.label = label;
    popup = std::static_pointer_cast<fake::FakeWindow>(*app.create_window(popup_config));
    (void)popup->add_webview(fake::view_config(label), {});
    // Without a tray, build_tray is not called at all, so app.tray must not be used by such a
    // test.
    app.fail_tray = !with_tray;
    if (with_tray) {
      ASSERT_TRUE(tray::build_tray(app));
    }
    // Carries key events from the fake registry to push-to-talk; shortcuts.press() depends on it
    // to reach the pages.
    app.shortcuts.set_handler(
        [this](const shell::ShortcutEvent& event) { ptt::handle_shortcut(app, event); });
  }

  // The pop-up is included because push-to-talk has to reach pages outside the main window too.
  // start() gives it one web view, so begin() is valid here.
  std::vector<std::shared_ptr<fake::FakeWebView>> views() const {
    return {main->view("titlebar"), main->view("site"), popup->webviews.begin()->second};
  }
  bool checked(const std::string& id) const { return app.tray->fake_item(id)->entry.checked; }
  // What apply reported, if it has yet.
  std::optional<bool> applied() {
    // The callback writes into this local variable by reference, so use applied() only where the
    // registration is answered at once, not with answer_later set.
    std::optional<bool> on;
    ptt::apply(app, [&on](bool now) { on = now; });
    return on;
  }
  // Text that does not parse falls back to the defaults. Proof of a save is therefore a value that
  // differs from them, such as close_to_tray being false.
  Settings stored() const {
    auto parsed = vesperia::settings::parse(stored_text(folder / "settings.json"));
    return parsed ? *parsed : Settings{};
  }
  void expect_every_view_got(const std::string& script) const {
    for (const auto& view : views()) {
      // back() on an empty vector is undefined, hence the ASSERT. Only the latest script is
      // compared; earlier ones do not matter.
      ASSERT_FALSE(view->scripts.empty()) << view->label();
      EXPECT_EQ(view->scripts.back(), script) << view->label();
    }
  }
};

// Inheriting from Desk lets test bodies use app, main and start() directly. The running test's
// name, known by the time the fixture is constructed, becomes part of the folder name.
struct TrayTest : testing::Test, Desk {
  TrayTest() : Desk(testing::UnitTest::GetInstance()->current_test_info()->name()) {}
};

TEST_F(TrayTest, IconAndMenuAsBuiltFromFreshSettings) {
  start();
  const auto& config = app.tray->config;
  EXPECT_EQ(config.id, "main");
  EXPECT_EQ(config.tooltip, "VESPERIA");
  using K = MenuEntry::Kind;
  // Order counts as well as content. With fresh settings only the notifications and close_to_tray
  // marks are set, and the ids are the ones choose() takes in the other tests.
  const std::vector<MenuEntry> expected{
      {K::Item, "open", "Abrir VESPERIA", false},
      {K::Item, "hide", "Ocultar ventana", false},
      {K::Separator, "", "", false},
      {K::Check, "autostart", std::string(shell::kStartWithSystemLabel), false},
      {K::Check, "notifications", "Notificaciones de escritorio", true},
      {K::Check, "close_to_tray", "Al cerrar, seguir en la bandeja", true},
      {K::Check, "minimize_to_tray", "Al minimizar, ocultar en la bandeja", false},
      {K::Check, "push_to_talk", "Pulsar para hablar (F8) \u00B7 beta", false},
      {K::Separator, "", "", false},
      {K::Item, "test", "Probar una notificación", false},
      {K::Item, "reload", "Recargar", false},
      {K::Item, "update", "Buscar actualizaciones", false},
      {K::Separator, "", "", false},
      {K::Item, "quit", "Salir de VESPERIA", false},
  };
  // Stops here on a size mismatch, as the loop would otherwise index past the end of the shorter
  // menu.
  ASSERT_EQ(config.menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(config.menu[i].kind, expected[i].kind);
    EXPECT_EQ(config.menu[i].id, expected[i].id);
    EXPECT_EQ(config.menu[i].label, expected[i].label);
    EXPECT_EQ(config.menu[i].checked, expected[i].checked);
  }
  EXPECT_TRUE(tray::icon_shown(app));
}

// menu_entries needs only the settings and the autostart flag, so no Desk is built.
TEST(TrayMenu, CheckStatesAndLabelFollowTheSettings) {
  struct Case {
    Settings settings;
    bool autostart;
    std::vector<bool> checks;  // autostart, notifications, close, minimise, push-to-talk
    std::string ptt_label;
  };
  const Settings defaults;
  // The last field runs against the others in both sets, which shows that it drives none of the
  // five marks. The shortcuts use uneven spelling on purpose of the label check: the text appears
  // as stored, not normalised.
  Settings all_on{true, true, true, true, "ctrl+Shift+f9", false};
  Settings all_off{false, false, false, false, "CmdOrCtrl+num5", true};
  const Case cases[] = {
      {defaults, false, {false, true, true, false, false}, "Pulsar para hablar (F8) · beta"},
      {all_on, true, {true, true, true, true, true}, "Pulsar para hablar (ctrl+Shift+f9) · beta"},
      {all_off,
       false,
       {false, false, false, false, false},
       "Pulsar para hablar (CmdOrCtrl+num5) · beta"},
  };
  for (const auto& c : cases) {
    const auto entries = tray::menu_entries(c.settings, c.autostart);
    std::vector<bool> checks;
    for (const auto& entry : entries) {
      if (entry.kind == MenuEntry::Kind::Check) checks.push_back(entry.checked);
    }
    EXPECT_EQ(checks, c.checks) << c.ptt_label;
    // Separators count in the index: open 0, hide 1, separator 2, autostart 3, notifications 4,
    // close_to_tray 5, minimize_to_tray 6, push_to_talk 7.
    EXPECT_EQ(entries[7].label, c.ptt_label);
  }
}

TEST_F(TrayTest, AutostartMarkComesFromTheService) {
  // Set before start(), because the mark is read from the service while the menu is being built.
  app.autostart = true;
  start();
  EXPECT_TRUE(checked("autostart"));
  app.tray->choose("autostart");
  EXPECT_FALSE(app.autostart);
  EXPECT_FALSE(checked("autostart"));
  app.tray->choose("autostart");
  EXPECT_TRUE(app.autostart);
  EXPECT_TRUE(checked("autostart"));

  // A change the service refuses: warning, and the mark shows what the service then says.
  app.fail_autostart_change = true;
  app.tray->choose("autostart");
  EXPECT_TRUE(log.contains(
      "[WARN][vesperia_desktop_lib::tray] autostart not changed: autostart unavailable"));
  EXPECT_TRUE(checked("autostart"));
  // A service that cannot answer counts as not registered.
  app.fail_autostart = true;
  // The fake's own flag is still true at this point; only asking for it fails, and that alone
  // clears the mark.
  app.tray->choose("autostart");
  EXPECT_FALSE(checked("autostart"));
}

TEST_F(TrayTest, AutostartUncheckedWhenTheServiceFailsAtStart) {
  app.autostart = true;
  app.fail_autostart = true;
  // start() also asserts that build_tray succeeds, so a failing autostart service must not cost
  // the app its tray.
  start();
  EXPECT_FALSE(checked("autostart"));
}

TEST_F(TrayTest, SettingTogglesAreSavedAndShownFromTheStoredValue) {
  start();
  struct Case {
    const char* id;
    bool Settings::*field;
  };
  // Each setting is toggled twice to cover both directions whatever its default: close_to_tray
  // goes true, false, true, and minimize_to_tray false, true, false.
  for (const auto& c : {Case{"notifications", &Settings::desktop_notifications},
                        Case{"close_to_tray", &Settings::close_to_tray},
                        Case{"minimize_to_tray", &Settings::minimize_to_tray}}) {
    SCOPED_TRACE(c.id);
    // Read once before the first choice, since both rounds are measured against it. The member
    // pointer picks the field that belongs to the menu id.
    const bool before = vesperia::settings::get(app).*c.field;
    app.tray->choose(c.id);
    EXPECT_EQ(stored().*c.field, !before);
    EXPECT_EQ(checked(c.id), !before);
    app.tray->choose(c.id);
    EXPECT_EQ(stored().*c.field, before);
    EXPECT_EQ(checked(c.id), before);
  }
}

TEST_F(TrayTest, CheckMarkFollowsTheSettingWhenTheFileCannotBeWritten) {
  start();
  fs::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // permissions change.
  std::ofstream(folder / "settings.json") << "{}";
  fs::permissions(folder / "settings.json", fs::perms::owner_read);
  app.tray->choose("close_to_tray");
  fs::permissions(folder / "settings.json", fs::perms::owner_all);
  // close_to_tray starts out true, so one choice makes it false in memory, and the mark has to
  // agree with that. The file's content is deliberately not part of the check.
  EXPECT_FALSE(vesperia::settings::get(app).close_to_tray);
  EXPECT_FALSE(checked("close_to_tray"));
}

TEST_F(TrayTest, PushToTalkOnAndOff) {
  start();
  app.tray->choose("push_to_talk");
  EXPECT_EQ(app.shortcuts.registered, std::vector{kF8});
  EXPECT_TRUE(checked("push_to_talk"));
  EXPECT_TRUE(stored().push_to_talk);
  // Besides the registration and the saved setting, the pages have to hear of the switch, since
  // they act on the key.
  expect_every_view_got(ptt::switch_call(true));

  // The press travels from the fake registry through the handler set in start() to
  // ptt::handle_shortcut, which passes it to the pages as a script.
  app.shortcuts.press(kF8, shell::ShortcutEvent::State::Pressed);
  expect_every_view_got(ptt::key_call(true));
  app.shortcuts.press(kF8, shell::ShortcutEvent::State::Released);
  expect_every_view_got(ptt::key_call(false));

  app.tray->choose("push_to_talk");
  EXPECT_TRUE(app.shortcuts.registered.empty());
  EXPECT_FALSE(checked("push_to_talk"));
  EXPECT_FALSE(stored().push_to_talk);
  expect_every_view_got(ptt::switch_call(false));
}

TEST(PushToTalk, ThatCannotRegisterEndsOffEverywhere) {
  struct Case {
    const char* shortcut;
    bool taken;
    const char* reason;
  };
  // One case fails because the key is taken, the others because the text is no usable chord. In
  // each, the choice first turns the setting on and the failure has to turn it off again in the
  // menu, the file, memory and the pages.
  for (const auto& c : {Case{"F8", true, "the key is held by another program"},
                        Case{"Ctrl+Banana", false, "unknown key or modifier \"Banana\""},
                        Case{"", false, "the shortcut is empty"}}) {
    SCOPED_TRACE(c.shortcut);
    Settings settings;
    settings.push_to_talk_shortcut = c.shortcut;
    // A fresh Desk per case, so no state carries over. The reason becomes part of a folder name
    // and so must not contain a slash.
    Desk t(std::string("ptt-failure-") + c.reason);
    if (c.taken) t.app.shortcuts.held_elsewhere.push_back(kF8);
    t.start(settings);
    t.app.tray->choose("push_to_talk");
    EXPECT_TRUE(t.log.contains("[WARN][vesperia_desktop_lib::ptt] push-to-talk shortcut " +
                               std::string(c.shortcut) + " not registered: " + c.reason));
    EXPECT_FALSE(t.checked("push_to_talk"));
    EXPECT_FALSE(t.stored().push_to_talk);
    EXPECT_FALSE(vesperia::settings::get(t.app).push_to_talk);
    EXPECT_TRUE(t.app.shortcuts.registered.empty());
    t.expect_every_view_got(ptt::switch_call(false));
  }
}

// A desktop that asks the user answers the registration later: the app reacts then, and only
// to the answer for the latest switch.
TEST_F(TrayTest, PushToTalkFollowsARegistrationAnsweredLater) {
  start();
  // From here on a registration waits in shortcuts.pending until answer_pending() delivers the
  // outcome.
  app.shortcuts.answer_later = true;
  app.shortcuts.held_elsewhere.push_back(kF8);
  app.tray->choose("push_to_talk");
  EXPECT_TRUE(stored().push_to_talk);  // nothing decided yet
  EXPECT_TRUE(app.notifications->shown.empty());
  app.shortcuts.answer_pending();
  EXPECT_TRUE(
      log.contains("[WARN][vesperia_desktop_lib::ptt] push-to-talk shortcut F8 not "
                   "registered: the key is held by another program"));
  EXPECT_EQ(app.notifications->shown.size(), 1u);
  // The refusal undoes what was saved when the item was chosen, so the next start does not find
  // the setting on.
  EXPECT_FALSE(stored().push_to_talk);
  EXPECT_FALSE(checked("push_to_talk"));
  expect_every_view_got(ptt::switch_call(false));

  app.shortcuts.held_elsewhere.clear();
  app.tray->choose("push_to_talk");
  app.shortcuts.answer_pending();
  EXPECT_TRUE(checked("push_to_talk"));
  expect_every_view_got(ptt::switch_call(true));

  // Switched off while the desktop still decides: its late answer changes nothing.
  app.tray->choose("push_to_talk");
  // Push-to-talk was on, so the choice above switched it off and this one switches it on again,
  // leaving one request waiting.
  app.tray->choose("push_to_talk");
  ASSERT_EQ(app.shortcuts.pending.size(), 1u);
  app.tray->choose("push_to_talk");
  // Switching off withdraws the waiting request, so answer_pending() has nothing left to deliver.
  EXPECT_TRUE(app.shortcuts.pending.empty());
  app.shortcuts.answer_pending();
  EXPECT_FALSE(stored().push_to_talk);
  EXPECT_FALSE(checked("push_to_talk"));
  EXPECT_TRUE(app.shortcuts.registered.empty());
  // Still the one notice from the first refusal; withdrawing a request tells the user nothing.
  EXPECT_EQ(app.notifications->shown.size(), 1u);
  expect_every_view_got(ptt::switch_call(false));
}

// The desktop's tray answers after start-up: a window closed to the tray meanwhile comes back,
// minimised, should the icon fail after all.
TEST_F(TrayTest, ATrayThatFailsAfterStartUpBringsTheWindowBackMinimised) {
  start();
  // The icon counts as shown until the desktop says otherwise, which is why closing hides the
  // window here.
  EXPECT_TRUE(tray::icon_shown(app));
  (void)main->fire({shell::WindowEvent::CloseRequested{}});
  ASSERT_FALSE(main->visible);
  app.tray->refuse("the StatusNotifierWatcher refused the item (the watcher did not answer)");
  EXPECT_TRUE(
      log.contains("[WARN][vesperia_desktop_lib::tray] tray icon not shown: the "
                   "StatusNotifierWatcher refused the item (the watcher did not answer)"));
  EXPECT_FALSE(tray::icon_shown(app));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->minimized);
  // Web views carry their own visibility, so showing the window alone would leave it blank.
  EXPECT_TRUE(main->view("site")->visible);
  // From now on closing only minimises.
  main->minimized = false;
  // Cleared just before, so the flag checked below can only come from this close request.
  const auto context = main->fire({shell::WindowEvent::CloseRequested{}});
  EXPECT_TRUE(context.close_prevented());
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->minimized);
}

// A --minimized start (at login) on a desktop whose tray fails: the window comes minimised, as
// the app would otherwise run unseen; a shown window the failure leaves as it is.
TEST_F(TrayTest, ATrayThatFailsShowsAWindowStartedInTheTrayMinimised) {
  start();
  // start() leaves the window shown; this puts it in the state of a --minimized launch before
  // start_in_tray records it.
  main->visible = false;
  vesperia::frame::start_in_tray(app);
  app.tray->refuse("no StatusNotifierWatcher on the session bus and no system tray on the display");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->minimized);
  // The window turns up unasked, so it must not take the focus.
  EXPECT_FALSE(main->focused);
  EXPECT_TRUE(main->view("site")->visible);
  // The title bar takes the top 36 pixels and the site the rest: 800 - 36 = 764.
  EXPECT_EQ(main->view("site")->bounds, (shell::PhysicalRect{0, 36, 1280, 764}));
}

// A tray that starts after the app (the panel at login, or back after a crash): a window kept
// minimised for want of one goes to it, as if started there, and comes back through it; one the
// user has taken back from the taskbar, or never lost, stays where it is.
TEST(LateTrayTest, ATrayThatStartsLaterTakesTheWindowKeptMinimisedForIt) {
  using Event = shell::WindowEvent;
  // What happens while there is no tray.
  const auto fire = [](std::vector<Event> events) {
    // The events are captured by copy, since the returned function runs long after this call's
    // parameter is gone.
    return [events](Desk& desk) {
      for (const auto& event : events) {
        // Resized stands for the user minimising here. The fake does not change its own state on
        // an event, so the flag is set first.
        if (std::holds_alternative<Event::Resized>(event.kind)) desk.main->minimized = true;
        (void)desk.main->fire(event);
      }
    };
  };
  const struct {
    const char* name;
    bool started_in_tray;
    std::function<void(Desk&)> before_the_tray;
    bool goes_to_tray;
  } cases[] = {
      {"started with --minimized", true, fire({}), true},
      {"closed to a tray that is not there", false, fire({{Event::CloseRequested{}}}), true},
      {"minimised to a tray that is not there", false, fire({{Event::Resized{{0, 0}}}}), true},
      {"taken back from the taskbar", true, fire({{Event::Focused{true}}, {Event::Focused{false}}}),
       false},
      {"brought back by a later launch", true,
       [](Desk& desk) { vesperia::on_second_launch(desk.app, {"vesperia"}); }, false},
      {"shown all along", false, fire({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's position in the table names the folder, late-0 to late-5; this works because c is
    // a reference into cases.
    Desk desk(std::string("late-") + std::to_string(&c - cases));
    Settings settings;
    // Off by default, but needed for the row in which a minimised window goes to the tray.
    settings.minimize_to_tray = true;
    desk.start(settings);
    auto& main = *desk.main;
    if (c.started_in_tray) {
      main.visible = false;
      vesperia::frame::start_in_tray(desk.app);
    }
    // Refused before the row's events run, so that they happen with no tray to go to.
    desk.app.tray->refuse("no StatusNotifierWatcher on the session bus");
    c.before_the_tray(desk);
    // Taken after those events and before the tray arrives, so that a window which stays can be
    // shown to be untouched.
    const bool minimised = main.minimized;

    // The same tray now succeeds after its refusal, as when a panel starts late.
    desk.app.tray->accept();
    EXPECT_TRUE(tray::icon_shown(desk.app));
    EXPECT_EQ(main.visible, !c.goes_to_tray);
    EXPECT_EQ(main.view("site")->visible, !c.goes_to_tray);
    if (!c.goes_to_tray) {
      EXPECT_EQ(main.minimized, minimised);
      continue;
    }
    // Closing or minimising now hides it at once; the icon brings it back.
    desk.app.tray->fire(
        {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up});
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.view("site")->focused);
    const auto closed = main.fire({Event::CloseRequested{}});
    EXPECT_TRUE(closed.close_prevented());
    EXPECT_FALSE(main.visible);
  }
}

TEST_F(TrayTest, ATrayThatFailsLeavesAShownWindowAsItIs) {
  start();
  app.tray->refuse("no StatusNotifierWatcher on the session bus and no system tray on the display");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
}

TEST_F(TrayTest, StartWithPushToTalkOnRegistersAndPagesLoadedLaterAreTold) {
  Settings on;
  on.push_to_talk = true;
  start(on);
  // Comparing with an optional also proves that the answer came at once: an empty one would not
  // equal true.
  EXPECT_EQ(applied(), true);
  EXPECT_EQ(ptt::page_script(app), ptt::switch_call(true));
  // Re-applying starts from a release, so the app never trips over its own registration.
  EXPECT_EQ(applied(), true);
  // One entry after two rounds: the second apply released the chord before registering it again.
  EXPECT_EQ(app.shortcuts.registered, std::vector{kF8});

  auto site = main->view("site");
  ptt::on_page_loaded(app, *site);
  EXPECT_EQ(site->scripts.back(), ptt::switch_call(true));

  // Wanted but not registered (here: released behind the app's back) reads as off.
  (void)app.shortcuts.unregister_all();
  // The setting is still on, so the script must follow the actual registration and not the wish.
  EXPECT_EQ(ptt::page_script(app), ptt::switch_call(false));
}

TEST_F(TrayTest, PageScriptIsOffForAChordThatDoesNotParse) {
  Settings on;
  on.push_to_talk = true;
  on.push_to_talk_shortcut = "F8+F9";
  start(on);
  // Something is registered now, yet the stored text "F8+F9" names no chord to look for, so the
  // page must still be told off.
  app.shortcuts.register_chord(kF8, [](const shell::Status&) {});
  EXPECT_EQ(ptt::page_script(app), ptt::switch_call(false));
}

TEST_F(TrayTest, WindowActionsAndQuit) {
  start();
  app.tray->choose("hide");
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->view("site")->visible);
  EXPECT_FALSE(main->view("titlebar")->visible);
  // Hiding saves the window's state once.
  EXPECT_EQ(app.window_state_saves, 1);

  app.tray->choose("open");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->view("site")->visible);
  EXPECT_TRUE(main->view("site")->focused);

  app.tray->choose("reload");
  EXPECT_EQ(main->view("site")->reloads, 1);
  EXPECT_EQ(main->view("titlebar")->reloads, 0);

  // An unknown id must do nothing; the unset exit code shows that it did not fall through to quit.
  app.tray->choose("no-such-item");
  EXPECT_EQ(app.exit_code, std::nullopt);
  app.tray->choose("quit");
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(TrayTest, OnlyALeftClickReleaseRevealsTheWindow) {
  start();
  using E = TrayEvent;
  const TrayEvent ignored[] = {
      {E::Kind::Click, E::Button::Left, E::ButtonState::Down},
      {E::Kind::Click, E::Button::Right, E::ButtonState::Up},
      {E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
      {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Down},
      {E::Kind::Enter, E::Button::None, E::ButtonState::None},
      {E::Kind::Move, E::Button::None, E::ButtonState::None},
      {E::Kind::Leave, E::Button::None, E::ButtonState::None},
  };
  // Hidden first, so that an event which wrongly reveals the window shows up in the loop. This
  // calls the handler directly and not through the fake menu.
  tray::handle_menu_event(app, "hide");
  for (const auto& event : ignored) {
    app.tray->fire(event);
    EXPECT_FALSE(main->visible);
  }
  // Hidden and minimised together: the click has to undo both.
  main->minimized = true;
  app.tray->fire({E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->view("site")->focused);
}

TEST_F(TrayTest, UpdateItemText) {
  start();
  tray::set_update_text(app, "Instalar la versión 0.2.0");
  EXPECT_EQ(app.tray->fake_item("update")->entry.label, "Instalar la versión 0.2.0");
}

TEST_F(TrayTest, WithoutATrayTheWindowMinimisesInsteadOfHiding) {
  Settings settings;
  settings.minimize_to_tray = true;
  start(settings, false);
  EXPECT_FALSE(tray::icon_shown(app));
  tray::set_update_text(app, "Instalar la versión 0.2.0");  // nothing to change, no crash

  const auto context = main->fire({shell::WindowEvent::CloseRequested{}});
  EXPECT_TRUE(context.close_prevented());
  // Closing must not quit either, even though there is no tray to keep the app within reach.
  EXPECT_EQ(app.exit_code, std::nullopt);
  EXPECT_TRUE(main->minimized);
  EXPECT_TRUE(main->visible);

  // minimize_to_tray is on, but with no icon to bring the window back it must stay on the taskbar.
  main->fire({shell::WindowEvent::Resized{{0, 0}}});
  EXPECT_TRUE(main->visible);
}

}  // namespace
