/*
 * Checks how a notification is turned into a Windows toast document or a desktop notification for
 * Linux, and what happens when the user picks an action on it. The first tests compare built
 * values without showing anything. The activation tests show a notification through the fake
 * notifier, pick an action by its key, and look at which windows were revealed, which script ran
 * in the site view and what was logged. Page notifications take a separate path: the click goes
 * back to the page's own notification object.
 */
#include "notifications/toast.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fake_desktop.h"
#include "fake_shell.h"
#include "notifications/hooks.h"
#include "window/frame.h"

namespace {

using namespace std::chrono_literals;
using fake::FakeApp;
using vesperia::notify::Notification;
namespace toast = vesperia::toast;

// The link "/x" and the id "9" are fixed because the activation tests expect them in the script
// text.
Notification realtime(std::optional<std::string> kind, std::string title = "T",
                      std::string body = "B") {
  return {"realtime", std::move(title), std::move(body), std::move(kind), "/x", "9"};
}

TEST(ToastXml, BuildsTheDocumentForEachKind) {
  // A call gets three extras over a plain toast: the long duration with its scenario, the looping
  // sound and the two buttons. A friend request, below, gets the buttons alone.
  EXPECT_EQ(toast::toast_xml(realtime("call", "Llamada de Ana", "Ana te está llamando")),
            R"(<toast duration="long" scenario="incomingCall"><visual><binding )"
            R"(template="ToastGeneric"><text id="1">Llamada de Ana</text><text id="2">Ana te )"
            R"(está llamando</text></binding></visual><audio )"
            R"(src="ms-winsoundevent:Notification.Looping.Call" loop="true"/><actions><action )"
            R"(content="Aceptar" arguments="accept"/><action content="Rechazar" )"
            R"(arguments="decline"/></actions></toast>)");
  EXPECT_EQ(
      toast::toast_xml(realtime("friend_request")),
      R"(<toast><visual><binding template="ToastGeneric"><text id="1">T</text><text )"
      R"(id="2">B</text></binding></visual><actions><action content="Aceptar" )"
      R"(arguments="accept"/><action content="Rechazar" arguments="decline"/></actions></toast>)");
  // The title holds the five characters that XML escapes, and the body is empty to show that its
  // text element is still written.
  const Notification page{"page", "<b>&\"'", "", std::nullopt, std::nullopt, 1u};
  // Passing 6 selects the ToastText04 template in place of ToastGeneric.
  EXPECT_EQ(toast::toast_xml(page, 6),
            R"(<toast><visual><binding template="ToastText04"><text id="1">&lt;b&gt;&amp;&quot;)"
            R"(&apos;</text><text id="2"></text></binding></visual></toast>)");
  // Kinds are compared exactly, so "Call" is treated as a plain notification.
  EXPECT_EQ(toast::toast_xml(realtime("Call")).find("audio"), std::string::npos);
}

TEST(ToastAppId, PowerShellOnlyForTargetFolders) {
  // The folder must end in target/debug or target/release. Either kind of slash, a mix of both and
  // a trailing slash are accepted; a deeper folder such as deps, or a name that merely ends in
  // "target", is not.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"C:\\src\\vesperia\\target\\debug", true},
      {"/home/u/vesperia/target/release/", true},
      {"C:/src/target\\debug", true},
      {"C:\\Program Files\\VESPERIA", false},
      {"/home/u/target/debug/deps", false},
      {"/home/u/mytarget/debug", false},
      {std::nullopt, false},
  };
  for (const auto& [folder, powershell] : cases) {
    EXPECT_EQ(toast::toast_app_id(folder, "app.vesperia.desktop"),
              powershell ? std::string(toast::kPowerShellAppId) : "app.vesperia.desktop")
        << folder.value_or("none");
  }
}

TEST(DesktopNotification, GivesCallsAndFriendRequestsTheirTreatment) {
  FakeApp app;
  // The "default" action stands for a click on the body, so it is there even when no buttons are.
  const std::vector<shell::NotificationAction> plain{{"default", "Abrir"}};
  const std::vector<shell::NotificationAction> buttons{
      {"default", "Abrir"}, {"accept", "Aceptar"}, {"decline", "Rechazar"}};

  const auto call = toast::desktop_notification(app, realtime("call", "Llamada", "<Ana> & co"));
  EXPECT_EQ(call.summary, "Llamada");
  EXPECT_EQ(call.body, "<Ana> & co");  // the service escapes for servers that read markup
  EXPECT_EQ(call.app_name, "VESPERIA");
  EXPECT_EQ(call.desktop_entry, "app.vesperia.desktop");
  EXPECT_EQ(call.actions, buttons);
  EXPECT_EQ(call.urgency, shell::NotificationUrgency::Critical);
  EXPECT_EQ(call.category, "call.incoming");
  // Zero means that the notification does not expire by itself, which differs from the unset value
  // a friend request has.
  EXPECT_EQ(call.expire, 0ms);
  EXPECT_EQ(call.sound, "phone-incoming-call");
  EXPECT_EQ(call.ring_for, 60s);

  const auto friends = toast::desktop_notification(app, realtime("friend_request"));
  EXPECT_EQ(friends.actions, buttons);
  EXPECT_EQ(friends.urgency, shell::NotificationUrgency::Normal);
  EXPECT_EQ(friends.sound, "");
  EXPECT_EQ(friends.expire, std::nullopt);

  // A kind without special treatment, an empty kind and no kind at all must give the same plain
  // result.
  for (const auto& record : {realtime("dm"), realtime(""),
                             Notification{"app", "a", "b", std::nullopt, std::nullopt, nullptr}}) {
    const auto n = toast::desktop_notification(app, record);
    EXPECT_EQ(n.actions, plain);
    EXPECT_EQ(n.category, "");
    EXPECT_EQ(n.ring_for, 0s);
  }
}

// The main window hidden in the tray, with the site view.
struct Desktop : FakeDesktop {
  // Hidden at the start, so that a test can tell whether a click revealed it.
  Desktop() { site->visible = false; }
  auto& notifier() { return *app.notifications; }
};

TEST(ToastActivation, RoutesRealtimeClicksToThePage) {
  struct Case {
    const char* key;
    const char* script_action;
    bool revealed;
    const char* log;
  };
  // Declining reaches the page without bringing the window up. A click on the body passes null as
  // the action, unquoted, where the buttons pass a quoted name.
  const Case cases[] = {
      {"accept", R"("accept")", true, "notification call clicked (accept)"},
      {"decline", R"("decline")", false, "notification call clicked (decline)"},
      {"default", "null", true, "notification call clicked (body)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Desktop desktop;
    toast::show_toast(desktop.app, "site", realtime("call", "Llamada", "x"));
    // Picks the action on the first notification shown, by its index.
    desktop.notifier().pick(0, c.key);
    EXPECT_EQ(desktop.main->visible, c.revealed);
    EXPECT_EQ(desktop.site->visible, c.revealed);
    ASSERT_EQ(desktop.site->scripts.size(), 1u);
    EXPECT_EQ(desktop.site->scripts[0],
              R"(window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.activate()"
              R"({"source":"realtime","id":"9","kind":"call","title":"Llamada","body":"x",)"
              R"("href":"/x"}, )" +
                  std::string(c.script_action) + ");");
    EXPECT_TRUE(desktop.log.contains(std::string("[INFO][vesperia_desktop_lib::notify] ") + c.log));
  }
}

TEST(ToastActivation, AppNoticesOnlyRevealTheWindow) {
  Desktop desktop;
  // The source "app" has nothing in the page to activate, so the click brings up the window and
  // runs no script.
  toast::show_toast(desktop.app, "site", {"app", "a", "b", std::nullopt, std::nullopt, nullptr});
  desktop.notifier().pick(0, "default");
  EXPECT_TRUE(desktop.main->visible);
  EXPECT_TRUE(desktop.site->scripts.empty());
  EXPECT_TRUE(
      desktop.log.contains("[INFO][vesperia_desktop_lib::notify] notification app clicked (body)"));
}

TEST(ToastActivation, PageClicksReachThePageOnce) {
  Desktop desktop;
  auto page = std::make_shared<fake::FakePageNotification>("Hola", "Mundo");
  // Goes in through the hook instead of show_toast, because the hook also keeps the page's
  // notification for the later click.
  vesperia::hooks::on_page_notification(desktop.app, "site", page);
  ASSERT_EQ(desktop.notifier().shown.size(), 1u);
  EXPECT_EQ(page->shown, 1);
  desktop.notifier().pick(0, "default");
  // The first click used up the kept notification, so a repeat leaves the count at one.
  desktop.notifier().pick(0, "default");
  EXPECT_EQ(page->clicked, 1);
  EXPECT_TRUE(desktop.main->visible);
  EXPECT_TRUE(desktop.site->scripts.empty());
}

TEST(ShowToast, WarnsWhenTheServiceRefuses) {
  Desktop desktop;
  // The refusal text has to appear unchanged at the end of the warning.
  desktop.notifier().refuse = "The name org.freedesktop.Notifications was not provided";
  toast::show_toast(desktop.app, "site", realtime("dm"));
  EXPECT_TRUE(
      desktop.log.contains("[WARN][vesperia_desktop_lib::notify] toast not shown: The name "
                           "org.freedesktop.Notifications was not provided"));
  // Without a notifier the warning has its own wording. notifier() must not be called from here
  // on, as it dereferences the pointer just reset.
  desktop.app.notifications.reset();
  toast::show_toast(desktop.app, "site", realtime("dm"));
  EXPECT_TRUE(desktop.log.contains(
      "[WARN][vesperia_desktop_lib::notify] toast not shown: no desktop notification service"));
}

}  // namespace
