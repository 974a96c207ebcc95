/*
 * Checks which callers may run which commands. The first test takes the application's real grants
 * and puts command, web view, window and page address through command_allowed, with expected
 * answers that depend on the build's site host and on whether it is a release build. The second
 * tests url_matches by itself, the address matching with wildcards for host, port and path.
 */
#include "shell/core/permissions.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "startup/lib.h"

namespace {

constexpr const char* kAsset = "asset://shell.invalid";

TEST(CommandGrants, DecideEveryCallerByCommandViewWindowAndPage) {
  // These are the grants the application itself supplies, not a copy for the test, so a change to
  // them has to be matched by the rows below.
  const auto grants = vesperia::command_grants();
  const std::string host(vesperia::build::kSiteHost);
  // Development builds show the dev site on loopback, where plain http is the site itself.
  const bool loopback_site = host == "127.0.0.1" || host == "localhost";
  // All four values must fit one grant together. The title bar's page may ask for titlebar_state
  // in view "titlebar" of window "main", but the same page in "popup-1" may not, nor may a site
  // page shown in the "titlebar" view.
  struct Case {
    const char* command;
    const char* webview;
    const char* window;
    // Owns its text, unlike the other fields, because many rows join the address from the host at
    // run time and a plain pointer would outlive that temporary string.
    std::string page;
    bool allowed;
  };
  // Command names are compared with regard to case, so TITLEBAR_STATE is refused, and a window
  // named plain "popup" does not pass for a numbered one such as "popup-1".
  const Case cases[] = {
      // The site's pages may report status, from the main window and from pop-ups.
      {"vesperia_status", "site", "main", "https://" + host + "/inicio", true},
      {"vesperia_status", "site", "main", "https://live." + host + "/x?y#z", true},
      {"vesperia_status", "site", "main", "https://" + host + "", true},
      {"vesperia_status", "popup-1", "popup-1", "https://" + host + "/noches/12", true},
      {"vesperia_status", "popup-17", "popup-17", "https://a.b." + host + "/", true},
      {"vesperia_status", "site", "main", "asset://shell.invalid/index.html", true},
      {"vesperia_status", "titlebar", "main", "asset://shell.invalid/titlebar.html", true},
      // ...but not over plain http, from look-alike hosts, or from other windows.
      {"vesperia_status", "site", "main", "http://" + host + "/inicio", loopback_site},
      {"vesperia_status", "site", "main", "https://" + host + ".evil.example/", false},
      {"vesperia_status", "site", "main", "https://evil" + host + "/", false},
      {"vesperia_status", "site", "main", "https://" + host + ":8443/", false},
      {"vesperia_status", "site", "settings", "https://" + host + "/", false},
      {"vesperia_status", "x", "popup", "https://" + host + "/", false},
      {"vesperia_status", "site", "main", "about:blank", false},
      {"vesperia_status", "site", "main", "data:text/html,x", false},
      {"vesperia_status", "site", "main", "asset://other.invalid/index.html", false},
      // Loopback pages in development and test builds, on any port.
      {"vesperia_status", "site", "main", "http://localhost:3000/", !vesperia::build::kRelease},
      {"vesperia_status", "site", "main", "http://127.0.0.1:8710/inicio",
       !vesperia::build::kRelease},
      {"vesperia_status", "site", "main", "http://127.0.0.1/", !vesperia::build::kRelease},
      {"vesperia_status", "site", "main", "http://127.0.0.2:8710/", false},
      {"vesperia_status", "site", "main", "https://127.0.0.1:8710/", false},
      // The title bar page may use its own commands and the two window commands, nothing more.
      {"titlebar_state", "titlebar", "main", "asset://shell.invalid/titlebar.html", true},
      {"titlebar_action", "titlebar", "main", "asset://shell.invalid/titlebar.html", true},
      {"titlebar_gem", "titlebar", "main", "asset://shell.invalid/titlebar.html", true},
      {"window.start_dragging", "titlebar", "main", "asset://shell.invalid/titlebar.html", true},
      {"window.toggle_maximize", "titlebar", "main", "asset://shell.invalid/titlebar.html", true},
      {"window.close", "titlebar", "main", "asset://shell.invalid/titlebar.html", false},
      {"log", "titlebar", "main", "asset://shell.invalid/titlebar.html", false},
      // The title bar commands from anywhere else are refused.
      {"titlebar_state", "site", "main", "https://" + host + "/", false},
      {"titlebar_action", "site", "main", "asset://shell.invalid/index.html", false},
      {"titlebar_gem", "site", "main", "https://" + host + "/", false},
      {"titlebar_gem", "site", "main", "http://127.0.0.2:8710/", false},
      {"window.start_dragging", "site", "main", "https://" + host + "/", false},
      {"titlebar_state", "titlebar", "main", "https://" + host + "/", false},
      {"titlebar_state", "popup-1", "popup-1", "asset://shell.invalid/titlebar.html", false},
      {"TITLEBAR_STATE", "titlebar", "main", "asset://shell.invalid/titlebar.html", false},
  };
  for (const auto& c : cases) {
    // A failed row does not stop the loop, so one run reports every wrong decision with its
    // caller.
    EXPECT_EQ(shell::command_allowed(grants, {c.command, c.webview, c.window, c.page}, kAsset),
              c.allowed)
        << c.command << " " << c.webview << "@" << c.window << " " << c.page;
  }
}

TEST(UrlPattern, MatchesSchemeHostPortAndPath) {
  // The host wildcard stands for at least one label before the dot, so x.a.b matches and a.b does
  // not; a bare host needs a pattern of its own.
  EXPECT_TRUE(shell::url_matches("https://*.a.b/*", "https://x.a.b/"));
  EXPECT_FALSE(shell::url_matches("https://*.a.b/*", "https://a.b/"));
  // Scheme and host are compared without regard to case.
  EXPECT_TRUE(shell::url_matches("https://a.b/*", "HTTPS://A.B/p"));
  // A user name before the host prevents the match, even though the host after it is the right
  // one.
  EXPECT_FALSE(shell::url_matches("https://a.b/*", "https://user@a.b/"));
  EXPECT_TRUE(shell::url_matches("http://localhost:*/*", "http://localhost:1/a/b?c"));
  // The host must match up to its end: localhost.evil merely begins with localhost, and the port
  // wildcard does not stretch over the rest.
  EXPECT_FALSE(shell::url_matches("http://localhost:*/*", "http://localhost.evil:1/"));
  // A path without a wildcard must match in full, so /x does not cover /xy.
  EXPECT_FALSE(shell::url_matches("https://a.b/x", "https://a.b/xy"));
  // The scheme is read from the very start of the address, so a blob address does not match by the
  // https address inside it.
  EXPECT_FALSE(shell::url_matches("https://a.b/*", "blob:https://a.b/123"));
}

}  // namespace
