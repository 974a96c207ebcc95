/*
 * Checks the script that is put into web views before the page runs, and where start-up installs
 * it. The script is the bridge source wrapped in a function that is called with a JSON record of
 * the window, site, start address, version and platform. The first tests compare the texts
 * exactly, including escaping and fallbacks. The installation tests run the real start-up on a
 * fake app and read the scripts from the configuration of the views.
 */
#include "pages/bridge.h"

#include <gtest/gtest.h>

#include <sstream>

#include "build_config.h"
#include "fake_shell.h"
#include "notifications/hooks.h"
#include "shell/platform.h"
#include "startup/lib.h"

namespace {

using vesperia::bridge_boot;
using vesperia::bridge_script;
using vesperia::bridge_source;

// Dereferences the parse result unchecked, so it is meant for literals known to parse.
vesperia::links::Url url(std::string_view text) {
  return *vesperia::links::parse_url(text);
}

// The record's last member names the system the build is for.
std::string with_platform(std::string_view record_start) {
  // Takes a record without its closing brace and adds the last member and the brace, so expected
  // texts hold on each platform.
  return std::string(record_start) + R"(,"platform":")" + std::string(shell::kPlatformId) + "\"}";
}

TEST(BridgeScript, WrapsTheSourceInAFunctionCalledWithItsRecord) {
  const auto boot = bridge_boot("main", "/");
  EXPECT_EQ(bridge_script("main", "/"),
            "(function (BOOT) {\n" + std::string(bridge_source()) + "\n})(" + boot + ");");
}

TEST(BridgeScript, SourceRunsInStrictModeFromItsFirstStatement) {
  std::istringstream lines{std::string(bridge_source())};
  std::string line;
  // The empty body is intended: the loop skips comment and blank lines and stops with line at the
  // first statement.
  while (std::getline(lines, line) && (line.starts_with("//") || line.empty())) {
  }
  // JavaScript honours this directive only as the first statement of a function, and the source
  // becomes the body of one.
  EXPECT_EQ(line, "\"use strict\";");
}

TEST(BridgeBoot, IsCompactJsonWithTheFiveMembersInOrder) {
  struct Case {
    std::string window;
    std::string start;
    std::string site;
    std::string expected;
  };
  // Site addresses gain a closing slash, and the start is joined onto the site with its query and
  // fragment kept.
  const Case cases[] = {
      {"main", "/", "http://127.0.0.1:8710",
       with_platform(
           R"({"window":"main","site":"http://127.0.0.1:8710/","start":"http://127.0.0.1:8710/","version":"0.1.1")")},
      {"popup-12", "/mensajes?tab=solicitudes#arriba", "https://vesperia.app",
       with_platform(
           R"({"window":"popup-12","site":"https://vesperia.app/","start":"https://vesperia.app/mensajes?tab=solicitudes#arriba","version":"0.1.1")")},
      // Standard JSON escaping; nothing a label holds can end the string or the call.
      {"a\"b\\c\n\t\x01</script>é", "/", "https://vesperia.app",
       with_platform(
           R"({"window":"a\"b\\c\n\t\u0001</script>é","site":"https://vesperia.app/","start":"https://vesperia.app/","version":"0.1.1")")},
      // A start that does not join onto the site falls back to the site itself.
      {"main", "//bad host/", "https://vesperia.app",
       with_platform(
           R"({"window":"main","site":"https://vesperia.app/","start":"https://vesperia.app/","version":"0.1.1")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.start);
    EXPECT_EQ(bridge_boot(c.window, c.start, url(c.site)), c.expected);
    // The record must also be the last thing in the script, as the argument of the call.
    EXPECT_TRUE(
        bridge_script(c.window, c.start, url(c.site)).ends_with("\n})(" + c.expected + ");"));
  }
}

TEST(BridgeBoot, InvalidUtf8IsReplacedNotThrown) {
  // The invalid byte becomes U+FFFD, whose three bytes sit in an ordinary literal because raw
  // strings do not read escapes.
  EXPECT_EQ(
      bridge_boot("main\xff", "/", url("https://vesperia.app")),
      R"({"window":"main)"
      "\xEF\xBF\xBD" +
          with_platform(
              R"(","site":"https://vesperia.app/","start":"https://vesperia.app/","version":"0.1.1")"));
}

// Start-up installs the bridge in the site view with the launch link's path (then the socket
// observer), and in every pop-up with the pop-up's own label and the site root; never in the title
// bar.
TEST(BridgeInstallation, SiteViewGetsTheStartPathAndPopUpsTheirLabel) {
  fake::LogCapture log;
  fake::FakeApp app({"vesperia", "vesperia://mensajes?tab=solicitudes"});
  const auto started = vesperia::setup(app, vesperia::LaunchClock::now());
  ASSERT_TRUE(started.ok()) << started.error().message;
  const auto main = app.fake_window("main");
  ASSERT_TRUE(main);
  const auto site = main->view("site");
  ASSERT_TRUE(site);
  // Comparing whole vectors fixes the order too: the bridge first, then the socket observer.
  EXPECT_EQ(site->config.main_frame_scripts,
            (std::vector<std::string>{bridge_script("main", "/mensajes?tab=solicitudes"),
                                      std::string(vesperia::hooks::socket_observer_script())}));
  EXPECT_TRUE(main->view("titlebar")->config.main_frame_scripts.empty());

  // The pop-up is opened for /noches/4, yet its record below still has the site root as its start.
  const auto popup = vesperia::links::on_new_window(
      app, *site, {std::string(vesperia::build::kSiteUrl) + "/noches/4", std::nullopt, true});
  ASSERT_TRUE(popup);
  const auto fake_popup = std::dynamic_pointer_cast<fake::FakeWebView>(popup);
  ASSERT_TRUE(fake_popup);
  ASSERT_TRUE(popup->label().starts_with("popup-"));
  // A single script: pop-ups get the bridge but not the socket observer.
  EXPECT_EQ(fake_popup->config.main_frame_scripts,
            std::vector<std::string>{bridge_script(popup->label(), "/")});
}

TEST(BridgeInstallation, WithoutALaunchLinkTheSiteViewStartsAtTheRoot) {
  fake::LogCapture log;
  fake::FakeApp app;
  ASSERT_TRUE(vesperia::setup(app, vesperia::LaunchClock::now()).ok());
  EXPECT_EQ(app.fake_window("main")->view("site")->config.main_frame_scripts,
            (std::vector<std::string>{bridge_script("main", "/"),
                                      std::string(vesperia::hooks::socket_observer_script())}));
}

}  // namespace
