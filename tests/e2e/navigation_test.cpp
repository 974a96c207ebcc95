// Links, pop-up windows and page permissions, with the real app and the dev site.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;

class NavigationTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (HasFatalFailure()) return;
    install_link_recorder();
  }

  // Starts the app on the link probe page with `query`, and waits for the page to be shown.
  e2e::Process start_on_probe(const std::string& query) {
    EXPECT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/enlaces?" + query));
    const auto probe_loads = [&] {
      const auto requests = e2e::site_requests(session());
      return std::count_if(requests.begin(), requests.end(),
                           [](const auto& r) { return r.path == "/pruebas/enlaces"; });
    };
    const auto loads_before = probe_loads();
    auto app = launch({}, {{"SHELL_MOCK_CAPTURE_DEVICES", "1"}});
    window_ = e2e::wait_for_shown_window(display(), app.pid());
    EXPECT_TRUE(window_);
    EXPECT_TRUE(e2e::wait_until([&] { return probe_loads() > loads_before; }, e2e::kStartTimeout));
    // The page must have painted its control before it is clicked.
    std::this_thread::sleep_for(500ms);
    return app;
  }

  // Clicks the probe page's control, which covers the page, in a corner of the main window that
  // pop-ups (centred on the screen) do not cover.
  bool press_control() { return display().click(*window_, 30, 780); }

  std::string wait_opened() {
    std::string opened;
    e2e::wait_until(
        [&] {
          opened = e2e::read_file(opened_links_file());
          return !opened.empty();
        },
        30s);
    return opened;
  }

  std::vector<e2e::WindowId> app_windows(pid_t pid) {
    return display().find_windows({.pid = pid, .title = std::nullopt});
  }

  std::optional<e2e::WindowId> window_;
};

TEST_F(NavigationTest, AnExternalLinkOpensInTheDefaultHandlerAndThePageStays) {
  const std::string external = "https://example.com/private?token=secret";
  auto app = start_on_probe("go=" + e2e::query_encoded(external));
  ASSERT_TRUE(press_control());
  EXPECT_EQ(wait_opened(), external + "\n");
  EXPECT_NE(log().find("] opening in the browser: example.com\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("token=secret"), std::string::npos) << "full external URL logged";
  EXPECT_EQ(app_windows(app.pid()).size(), 1u);
}

TEST_F(NavigationTest, AMailLinkGoesToTheMailHandlerLoggedByScheme) {
  auto app = start_on_probe("go=" + e2e::query_encoded("mailto:hola@example.com?subject=Hola"));
  ASSERT_TRUE(press_control());
  EXPECT_EQ(wait_opened(), "mailto:hola@example.com?subject=Hola\n");
  EXPECT_NE(log().find("] opening in the browser: mailto\n"), std::string::npos) << log();
}

TEST_F(NavigationTest, LocalFilesDataAndBrokenAppLinksGoNowhere) {
  // The engine itself refuses to take a web page to a file or data URL; an app link without a
  // valid site path reaches the app's own rule, which blocks it and names only the scheme.
  const std::string long_link = "vesperia://noches/" + std::string(600, 'x');
  for (const std::string& url :
       {std::string("file:///etc/hostname"), std::string("data:text/html,hola"), long_link}) {
    SCOPED_TRACE(url.substr(0, 40));
    auto app = start_on_probe("go=" + e2e::query_encoded(url));
    const auto requests_before = e2e::site_requests(session()).size();
    ASSERT_TRUE(press_control());
    if (url == long_link) {
      EXPECT_TRUE(e2e::wait_until(
          [&] { return log().find("] navigation blocked: vesperia\n") != std::string::npos; }, 30s))
          << log();
    } else {
      std::this_thread::sleep_for(1s);  // nothing to wait for: nothing may happen
    }
    EXPECT_EQ(log().find("xxxxxxxxxx"), std::string::npos);
    EXPECT_TRUE(e2e::read_file(opened_links_file()).empty());
    const auto requests = e2e::site_requests(session());
    EXPECT_EQ(requests.size(), requests_before) << requests.back().path << requests.back().search;
    EXPECT_EQ(app_windows(app.pid()).size(), 1u);
    app.terminate();
    ASSERT_TRUE(app.wait_exit(30s));
  }
}

TEST_F(NavigationTest, SitePagesOpenedInNewWindowsGetNumberedPopUps) {
  const std::string site = "http://127.0.0.1:" + std::to_string(VESPERIA_DEVSITE_PORT);
  auto app = start_on_probe("open=" + e2e::query_encoded(site + "/noches/5"));
  for (int expected_windows : {2, 3}) {
    ASSERT_TRUE(press_control());
    ASSERT_TRUE(e2e::wait_until(
        [&] { return static_cast<int>(app_windows(app.pid()).size()) == expected_windows; }, 30s))
        << expected_windows;
  }
  for (auto window : app_windows(app.pid())) EXPECT_EQ(display().title(window), "VESPERIA");
  std::vector<e2e::SiteRequest> popup_loads;
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        popup_loads.clear();
        for (const auto& r : e2e::site_requests(session())) {
          if (r.path == "/noches/5") popup_loads.push_back(r);
        }
        return popup_loads.size() == 2;
      },
      30s))
      << log();
  for (const auto& r : popup_loads) {
    EXPECT_NE(r.user_agent.find(" VESPERIA-Desktop/0.1.1"), std::string::npos) << r.user_agent;
  }
  EXPECT_TRUE(e2e::read_file(opened_links_file()).empty());
}

TEST_F(NavigationTest, AnExternalNewWindowOpensInTheDefaultHandlerWithoutAWindow) {
  auto app = start_on_probe("blank=" + e2e::query_encoded("https://example.com/otra"));
  ASSERT_TRUE(press_control());
  EXPECT_EQ(wait_opened(), "https://example.com/otra\n");
  EXPECT_NE(log().find("] new window opened in the browser: example.com\n"), std::string::npos)
      << log();
  EXPECT_EQ(app_windows(app.pid()).size(), 1u);
}

TEST_F(NavigationTest, TheSitesMicrophoneRequestIsGrantedWithoutAPrompt) {
  auto app = start_on_probe("mic=1");
  std::vector<std::string> events;
  ASSERT_TRUE(e2e::wait_until(
      [&] {
        events = e2e::site_events(session());
        return !events.empty();
      },
      30s));
  EXPECT_EQ(events[0], R"({"result":"granted","tracks":1,"type":"mic"})");
  EXPECT_NE(log().find("] permission Microphone (127.0.0.1: true): Allow\n"), std::string::npos)
      << log();
  EXPECT_EQ(app_windows(app.pid()).size(), 1u);  // no prompt
}

}  // namespace
