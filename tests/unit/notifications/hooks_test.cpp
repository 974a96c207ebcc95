/*
 * Drives the notification hooks against the in-memory shell. Page notifications go in through the
 * handler that install_hooks puts on the site view, and socket frames go in as command calls;
 * results are read from the fakes' counters, the list of shown notifications and the log. The
 * queue behind the page clicks is tested through the hooks at its full size and directly at a size
 * of three. The last test needs no app: it matches made-up callers against the command grants.
 */
#include "notifications/hooks.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "fake_desktop.h"
#include "fake_shell.h"
#include "shell/api/asset_origin.h"
#include "shell/core/permissions.h"
#include "startup/lib.h"
#include "window/frame.h"

namespace {

using fake::FakeApp;
using fake::FakePageNotification;
namespace hooks = vesperia::hooks;

struct Desktop : FakeDesktop {};

TEST(PageNotifications, KeepsTheLast50ForTheirClicks) {
  Desktop desktop;
  desktop.notifications(false);
  hooks::install_hooks(desktop.app, *desktop.site);
  std::vector<std::shared_ptr<FakePageNotification>> pages;
  // The counter is shared by the whole process and other tests may have advanced it, so ids here
  // are counted from its current value.
  const auto first_id = hooks::NEXT_PAGE_ID.load();
  // One more than the queue keeps: the first id falls out and first_id + 1 to first_id + 50
  // remain.
  for (int i = 0; i < 51; ++i) {
    pages.push_back(std::make_shared<FakePageNotification>("t", "b"));
    desktop.site->page_notification_handler(pages.back());
  }
  EXPECT_EQ(hooks::NEXT_PAGE_ID.load(), first_id + 51);
  // Off: taken over, kept, never reported shown.
  EXPECT_TRUE(desktop.app.notifications->shown.empty());
  EXPECT_EQ(pages[0]->shown, 0);

  hooks::report_page_click(first_id);  // evicted by the 51st
  hooks::report_page_click(first_id + 1);
  // A click uses up its entry, so this repeat finds nothing and pages[1] stays at one click.
  hooks::report_page_click(first_id + 1);
  hooks::report_page_click(first_id + 50);
  EXPECT_EQ(pages[0]->clicked, 0);
  EXPECT_EQ(pages[1]->clicked, 1);
  EXPECT_EQ(pages[50]->clicked, 1);
}

TEST(PageNotifications, LetsGoOfWhatCanNoLongerBeClicked) {
  // With room for three, adding 4 pushes out 1 and adding 5 pushes out 2. Clicking 4 then leaves 3
  // and 5, hence the size of 2.
  hooks::PageNotifications queue(3);
  std::vector<std::weak_ptr<FakePageNotification>> held;
  for (std::uint64_t id = 1; id <= 5; ++id) {
    auto page = std::make_shared<FakePageNotification>("t", "b");
    held.push_back(page);
    // The move gives away the test's last strong reference, so an expired weak pointer proves that
    // the queue has let go.
    queue.add(id, std::move(page));
  }
  EXPECT_TRUE(queue.click(4));
  EXPECT_FALSE(queue.click(1));
  // Evicted (1, 2) and clicked (4) ones are let go of; the others are still held.
  const bool still_held[] = {false, false, true, false, true};
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(!held[i].expired(), still_held[i]) << "notification " << i + 1;
  }
  EXPECT_EQ(queue.size(), 2u);
}

TEST(InstallHooks, WarnsWhenPageNotificationsCannotBeTaken) {
  Desktop desktop;
  // Set before install_hooks, which is where the handler is registered and the failure is met.
  desktop.site->fail_page_notifications = true;
  hooks::install_hooks(desktop.app, *desktop.site);
  EXPECT_TRUE(desktop.log.contains(
      "[WARN][vesperia_desktop_lib::hooks] page notifications not handled: no notification hook"));
  desktop.site->change_fullscreen(true);  // the other hooks are still there
  EXPECT_TRUE(vesperia::frame::FULLSCREEN);
  // FULLSCREEN is a global that outlives this desktop, so it is put back for the tests that
  // follow.
  desktop.site->change_fullscreen(false);
}

TEST(SocketFrames, AFrameWithARowBecomesANotification) {
  Desktop desktop;
  // A focused window would suppress the realtime notification.
  desktop.main->visible = false;
  const std::string message =
      R"({"event":"postgres_changes","payload":{"data":{"type":"INSERT","schema":"public",)"
      R"("table":"notifications","record":{"id":"hooks-1","kind":"dm","body":"hola"}}}})";
  // The message is nested as text twice: as the payloadData string, then inside the dumped params
  // string.
  const nlohmann::json params{{"response", {{"opcode", 1}, {"payloadData", message}}}};
  const shell::CommandCall call{
      hooks::kSocketFrameCommand, {{"params", params.dump()}}, "site", "main"};
  EXPECT_TRUE(hooks::on_socket_frame(desktop.app, call).ok());
  ASSERT_EQ(desktop.app.notifications->shown.size(), 1u);
  EXPECT_EQ(desktop.app.notifications->shown[0].notification.summary, "Mensaje nuevo");

  // params is a number here instead of a string, which has to come back as an error result.
  const shell::CommandCall bad{hooks::kSocketFrameCommand, {{"params", 1}}, "site", "main"};
  EXPECT_FALSE(hooks::on_socket_frame(desktop.app, bad).ok());
}

TEST(SocketFrames, OnlyTheSiteViewsMainFrameMayHandThemOver) {
  const auto grants = vesperia::command_grants();
  const std::string site = vesperia::site_origin() + "/inicio";
  struct Case {
    const char* name;
    std::string window, webview, url;
    bool main_frame, allowed;
  };
  const Case cases[] = {
      {"site page", "main", "site", site, true, true},
      {"site iframe", "main", "site", site, false, false},
      {"foreign page", "main", "site", "http://127.0.0.2:8710/inicio", true, false},
      {"same host, other port", "main", "site", "http://127.0.0.1:8711/", true, false},
      {"start screen", "main", "site", std::string(shell::kAssetOrigin) + "/index.html", true,
       false},
      {"pop-up", "popup-1", "popup-1", site, true, false},
      {"title bar", "main", "titlebar", site, true, false},
  };
  for (const auto& c : cases) {
    // CommandCaller takes the view before the window, the reverse of the order in Case; both are
    // strings, so a swap would compile.
    const shell::CommandCaller caller{hooks::kSocketFrameCommand, c.webview, c.window, c.url,
                                      c.main_frame};
    EXPECT_EQ(shell::command_allowed(grants, caller, shell::kAssetOrigin), c.allowed) << c.name;
  }
}

}  // namespace
