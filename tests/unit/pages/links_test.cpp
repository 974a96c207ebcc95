/*
 * These tests pin down how the desktop shell judges addresses and permission requests: parsing and
 * normalising URLs, sorting links into stay, browser, open-in-site or block, and acting on the
 * result. The early tests call pure functions over tables of input and expected output. The later
 * ones build a Shell of fake windows and views, send requests through the handlers and compare
 * what was opened, navigated and logged. Expected log lines are compared as whole text, so a
 * wording change in the handlers must be matched here. State shared between tests, such as the
 * pop-up counter, is reset by the Shell constructor.
 */
#include "pages/links.h"
#include "pages/page_permissions.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "fake_shell.h"
#include "window/frame.h"

namespace {

namespace links = vesperia::links;
using fake::FakeApp;
using links::LinkAction;
using links::Url;

// A page of this build's site.
std::string site(std::string_view path) {
  // The build's site address is joined without adding a separator, so the path has to bring its
  // own leading slash.
  return std::string(vesperia::build::kSiteUrl) + std::string(path);
}

// The release site, for the rules that need a named host (subdomains).
const Url& release_site() {
  // The static keeps one parsed value for the whole run, so the returned reference stays valid.
  // The optional is dereferenced unchecked because the literal is a well-formed URL.
  static const Url parsed = *links::parse_url("https://vesperia.app");
  return parsed;
}

// Length grows in bytes, not characters: a two-byte character repeated 250 times adds 500 bytes,
// which the path length limit test relies on.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Flattens the variant into one string so that tables can hold the expected action as text.
// OpenInSite also carries its target, so a right action with a wrong address still fails. The
// final return stands for whatever alternative is left, so a new alternative would show up as
// Block until it gets its own branch.
std::string describe(const LinkAction& action) {
  if (std::holds_alternative<links::Stay>(action)) return "Stay";
  if (std::holds_alternative<links::Browser>(action)) return "Browser";
  if (const auto* open = std::get_if<links::OpenInSite>(&action)) return "OpenInSite " + open->url;
  return "Block";
}

// Builds the complete line the log capture should hold, level and crate-style tag included, so an
// extra or missing word in a handler's message fails the comparison.
std::string info(const std::string& message) {
  return "[INFO][vesperia_desktop_lib] " + message;
}

std::string warn(const std::string& message) {
  return "[WARN][vesperia_desktop_lib] " + message;
}

// ---- URL parsing: where a naive parser would differ from the engine's -------------------------

TEST(ParseUrl, NormalisesAsTheEngineDoes) {
  struct Case {
    std::string input;
    std::string href;
  };
  // Two rows worth tracing. In the dot-segment row, b is removed by "..", c by "%2e%2E" and d by
  // ".%2e", which leaves "/a/". In the numeric host row, 0x7f gives 127 for the first byte and the
  // final 1 fills the remaining three bytes. The apostrophe in a query is encoded for https but
  // left alone for the vesperia scheme.
  const Case cases[] = {
      // Host case, default ports, explicit other ports.
      {"HTTPS://Example.COM:443/a", "https://example.com/a"},
      {"http://example.com:80", "http://example.com/"},
      {"https://example.com:0443/", "https://example.com/"},
      {"https://example.com:8443/", "https://example.com:8443/"},
      {"wss://example.com:443/", "wss://example.com/"},
      // Backslashes are slashes in special URLs, also before the host.
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:example.com/x", "https://example.com/x"},
      // Spaces, quotes and non-ASCII are encoded, each part with its own set.
      {"https://example.com/a b/ñ/^`{}?q r'ñ`#f g`ñ'",
       "https://example.com/a%20b/%C3%B1/%5E%60%7B%7D?q%20r%27%C3%B1`#f%20g%60%C3%B1'"},
      {"vesperia://x/a b?q r'", "vesperia://x/a%20b?q%20r'"},
      // Leading and trailing controls and spaces go; tabs and newlines go anywhere.
      {" \x01https://exa\tmple.com/x\n\r ", "https://example.com/x"},
      // Dot segments, percent-encoded ones too.
      {"https://example.com/a/./b/../c/%2e%2E/d/.%2e", "https://example.com/a/"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://example.com/a/%2E/b", "https://example.com/a/b"},
      // Hosts: percent-decoded, and numbers read as IPv4 addresses.
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"https://vesperia.app@a@example.com/", "https://vesperia.app%40a@example.com/"},
      // Other schemes keep their host's case and take a path as it comes.
      {"VESPERIA://Mensajes/x", "vesperia://Mensajes/x"},
      {"mailto:hola@vesperia.app?subject=Hola a todos",
       "mailto:hola@vesperia.app?subject=Hola%20a%20todos"},
      {"tel:+34 600 000 000", "tel:+34 600 000 000"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"vesperia:////x", "vesperia:////x"},
      {"vesperia:/.//x", "vesperia:/.//x"},
  };
  for (const auto& c : cases) {
    const auto url = links::parse_url(c.input);
    // A fatal assertion is needed here: the next line dereferences the optional, which would be
    // undefined if parsing had failed.
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(ParseUrl, RefusesWhatTheEngineRefuses) {
  // Each row breaks one rule. Port 65536 is one above the 16-bit maximum, and 256 does not fit an
  // address byte. A host whose last label is a number must be a valid IPv4 address, so five parts
  // fail, and so does "09", where the leading zero means octal and 9 is no octal digit. A host
  // outside ASCII is expected to be refused rather than converted, and a lone 0xff byte is not
  // UTF-8.
  for (const std::string input :
       {"", "example.com/x", "https://", "https://exa mple.com/", "https://example.com:65536/",
        "https://a@/", "https://1.2.3.256/", "https://1.2.3.4.5/", "https://foo.09/",
        "https://[::1/", "vesperia://a b/", "https://ñ.example/", "https://example.com/\xff"}) {
    EXPECT_FALSE(links::parse_url(input)) << input;
  }
}

TEST(ParseUrl, SplitsSchemeHostAndPath) {
  struct Case {
    std::string input;
    std::string scheme;
    // Absent and empty differ: nullopt means the URL has no "//" authority at all, while an empty
    // string means the authority is there but names nobody.
    std::optional<std::string> host;
    std::string path;
  };
  // The three vesperia rows show why deep links need care later: the same words can land in the
  // host or in the path, depending on the number of slashes. For file URLs, "localhost" is reduced
  // to the empty host, so both spellings compare equal.
  const Case cases[] = {
      {"https://example.com", "https", "example.com", "/"},
      {"mailto:hola@vesperia.app", "mailto", std::nullopt, "hola@vesperia.app"},
      {"tel:+34600000000", "tel", std::nullopt, "+34600000000"},
      {"data:text/html,<b>x</b>", "data", std::nullopt, "text/html,<b>x</b>"},
      {"javascript:alert(1)", "javascript", std::nullopt, "alert(1)"},
      {"about:blank", "about", std::nullopt, "blank"},
      {"file:///etc/passwd", "file", "", "/etc/passwd"},
      {"file://localhost/etc/passwd", "file", "", "/etc/passwd"},
      {"asset://shell.invalid/index.html", "asset", "shell.invalid", "/index.html"},
      {"vesperia://", "vesperia", "", ""},
      {"vesperia:noches/12", "vesperia", std::nullopt, "noches/12"},
      {"vesperia:/noches/12", "vesperia", std::nullopt, "/noches/12"},
  };
  for (const auto& c : cases) {
    const auto url = links::parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
  }
}

TEST(ParseUrl, ResolvesAgainstABase) {
  const auto base = links::parse_url("https://example.com/a/b/c?q#f");
  ASSERT_TRUE(base);
  struct Case {
    std::string input;
    std::string href;
  };
  // The base path is /a/b/c. A relative path first drops the last segment, so "x" gives /a/b/x,
  // and "../x" also drops b and gives /a/x. Empty input keeps the query but loses the fragment.
  // "https:x" shares the base's scheme and is read as relative, while "http:x" does not, so x
  // becomes its host.
  const Case cases[] = {
      {"../x?y", "https://example.com/a/x?y"},
      {"x", "https://example.com/a/b/x"},
      {"?r", "https://example.com/a/b/c?r"},
      {"#g", "https://example.com/a/b/c?q#g"},
      {"", "https://example.com/a/b/c?q"},
      {"/..//x", "https://example.com//x"},
      {"//other.com/p", "https://other.com/p"},
      {"\\\\other.com\\p", "https://other.com/p"},
      {"https:x", "https://example.com/a/b/x"},
      {"http:x", "http://x/"},
      {"mailto:x", "mailto:x"},
  };
  for (const auto& c : cases) {
    // The base is passed as a pointer to the value inside the optional, so that optional has to
    // stay alive and filled during the call.
    const auto url = links::parse_url(c.input, &*base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  // A mailto address has no hierarchical path to resolve against, so a relative path fails, and a
  // bare fragment is accepted because it only replaces the end of the base.
  const auto opaque = links::parse_url("mailto:x");
  EXPECT_FALSE(links::parse_url("y", &*opaque));
  EXPECT_EQ(links::parse_url("#y", &*opaque)->href(), "mailto:x#y");
}

// ---- the site ----------------------------------------------------------------------------------

TEST(Site, IsTheBuildsSiteEndingInASlash) {
  // The parsed form gains the root slash, which the configured address lacks.
  EXPECT_EQ(links::SITE().href(), site("/"));
  EXPECT_EQ(links::SITE().host, std::string(vesperia::build::kSiteHost));
}

TEST(IsSiteUrl, SameOriginOrAnHttpsSubdomain) {
  struct Case {
    std::string url;
    bool expected;
  };
  // The subdomain rule needs a dot directly before the site's host and nothing after it. That is
  // why a host that merely ends in the same letters fails, and why one that merely starts with the
  // site's name fails too. The scheme must be https, so wss and http on the very same host are
  // refused.
  const Case cases[] = {
      {"https://vesperia.app", true},
      {"https://VESPERIA.app:443/noches?x#y", true},
      {"https://vesperia.app:8443/", true},  // any port over https
      {"https://live.vesperia.app/x", true},
      {"https://a.b.vesperia.app/", true},
      {"http://vesperia.app/", false},
      {"http://live.vesperia.app/", false},
      {"wss://vesperia.app/", false},
      {"https://vesperia.app.example.com/", false},
      {"https://evilvesperia.app/", false},
      {"vesperia://vesperia.app/", false},
      {"https://example.com/vesperia.app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links::is_site_url(c.url, release_site()), c.expected) << c.url;
  }
  // An http site, as in development: its own origin only, the port included.
  const auto dev = links::parse_url("http://127.0.0.1:8710");
  // With an http site the comparison is on the exact origin. An address without a port means port
  // 80, so it differs from the development site even though the host is equal.
  EXPECT_TRUE(links::is_site_url("http://127.0.0.1:8710/feed", *dev));
  EXPECT_FALSE(links::is_site_url("http://127.0.0.1:8711/feed", *dev));
  EXPECT_FALSE(links::is_site_url("http://127.0.0.1/feed", *dev));
  // Text that does not parse counts as not belonging to the site; callers need no separate check.
  EXPECT_FALSE(links::is_site_url("not a URL", *dev));
}

TEST(SamePath, AcceptsOnlyPathsOfTheSite) {
  struct Case {
    std::string value;
    std::optional<std::string> expected;
  };
  // One slash plus 499 letters makes exactly 500 bytes, the longest path accepted; the table then
  // adds a single letter to cross the limit.
  const std::string long_path = "/" + std::string(499, 'a');
  // The check has to look at the resolved path as well as the raw text. "/.//example.com" starts
  // with a single slash, but removing the dot segment leaves "//example.com", which a browser
  // would read as another host. Backslashes count as slashes, so "/\example.com" is refused for
  // the same reason, while "/x\y" is merely normalised to "/x/y". Spaces and control characters
  // are refused rather than encoded.
  const Case cases[] = {
      {"/", "/"},
      {"/mensajes?tab=solicitudes", "/mensajes?tab=solicitudes"},
      {"/x?q#f", "/x?q#f"},
      {"/x?#", "/x?#"},  // an empty query and fragment are kept
      {"/a/./b/../c", "/a/c"},
      {"/a/%2e%2e/b", "/b"},
      {"/x\\y", "/x/y"},
      {"/ñ", "/%C3%B1"},
      {long_path, long_path},  // 500 bytes
      {long_path + "a", std::nullopt},
      {"/" + repeat("ñ", 250), std::nullopt},  // 251 characters but 501 bytes
      {"", std::nullopt},
      {"x", std::nullopt},
      {"https://vesperia.app/x", std::nullopt},
      {"//example.com", std::nullopt},
      {"/\\example.com", std::nullopt},
      {"/.//example.com", std::nullopt},  // resolves to a path that begins with "//"
      {"/..//example.com", std::nullopt},
      {"/%2e%2e//example.com", std::nullopt},
      {"/a b", std::nullopt},
      {"/a\tb", std::nullopt},
      {"/a\nb", std::nullopt},
      {"/a\x01", std::nullopt},
      {"/a\x7f", std::nullopt},
      {"/a\xff", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links::same_path(c.value), c.expected) << c.value;
  }
}

TEST(SiteUrl, ResolvesThePathOrFallsBackToTheSite) {
  // Query and fragment survive the resolution against the site's root.
  EXPECT_EQ(links::site_url("/noches/12?x#y"), site("/noches/12?x#y"));
  EXPECT_EQ(links::site_url("/"), site("/"));
  // Unlike same_path, which refuses a space, this function encodes it and carries on.
  EXPECT_EQ(links::site_url("/a b"), site("/a%20b"));
  // An address that cannot be parsed yields the site's root, so a caller always gets something it
  // can navigate to.
  EXPECT_EQ(links::site_url("http://exa mple.com/"), site("/"));
}

TEST(DeepLinkPath, TurnsVesperiaLinksIntoSitePaths) {
  struct Case {
    std::string url;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"vesperia://mensajes?tab=solicitudes", "/mensajes?tab=solicitudes"},
      {"vesperia://noches/12", "/noches/12"},
      {"vesperia:///noches/12", "/noches/12"},
      {"vesperia:/noches/12", "/noches/12"},
      {"vesperia:noches/12", "/noches/12"},
      {"vesperia://noches//12#c", "/noches/12#c"},
      {"VESPERIA://noches/12", "/noches/12"},
      {"vesperia://", "/"},
      {"vesperia:", "/"},
      {"vesperia:////x", "/x"},  // an empty host and the path "//x"
      {"vesperia://x/" + std::string(497, 'a'), "/x/" + std::string(497, 'a')},
      {"vesperia://x/" + std::string(498, 'a'), std::nullopt},  // 501 bytes
      {"https://vesperia.app/noches/12", std::nullopt},
      {"mailto:noches@vesperia.app", std::nullopt},
      {"vesperiax://noches/12", std::nullopt},
      {"not a URL", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(links::deep_link_path(c.url), c.expected) << c.url;
  }
}

// ---- classify_link -----------------------------------------------------------------------------

TEST(ClassifyLink, FirstMatchingRuleDecides) {
  // Expected values are the strings produced by describe, so an OpenInSite row has to spell out
  // the full target address.
  struct Case {
    std::string url;
    std::string expected;
  };
  // Rule order matters because rules overlap: a Google sign-in page is also an ordinary https
  // site, and would go to the browser if the general web rule were asked first. The same holds for
  // http pages on the asset host. The Supabase rule needs a dot before the domain and something
  // below /auth/v1/, so the bare /auth/v1 goes to the browser. A vesperia link that is too long to
  // become a path falls through to Block.
  const Case cases[] = {
      // 1. The site.
      {site("/feed"), "Stay"},
      {site("/"), "Stay"},
      // 2. Sign-in pages over https.
      {"https://abcd.supabase.co/auth/v1/authorize?provider=google", "Stay"},
      {"https://abcd.supabase.co/rest/v1/profiles", "Browser"},
      {"https://abcd.supabase.co/auth/v1", "Browser"},
      {"http://abcd.supabase.co/auth/v1/authorize", "Browser"},
      {"https://abcdsupabase.co/auth/v1/authorize", "Browser"},
      {"https://supabase.co.example.com/auth/v1/authorize", "Browser"},
      {"https://accounts.google.com/o/oauth2/v2/auth", "Stay"},
      {"https://accounts.google.de/accounts/SetSID", "Stay"},
      {"https://accounts.google.co.uk/accounts/SetSID", "Stay"},
      {"https://accounts.google.com.br/accounts/SetSID", "Stay"},
      {"https://ACCOUNTS.GOOGLE.COM/", "Stay"},
      {"http://accounts.google.com/", "Browser"},
      {"https://myaccounts.google.com/", "Browser"},
      {"https://accounts.googleusercontent.com/", "Browser"},
      // Whoever owns example.net may name a host accounts.google.example.net.
      {"https://accounts.google.example.net/", "Browser"},
      {"https://accounts.google.co.example.net/", "Browser"},
      {"https://accounts.youtube.com/accounts/SetSID", "Stay"},
      {"https://www.youtube.com/watch?v=x", "Browser"},
      {"https://accounts.youtube.com.example.com/", "Browser"},
      // 3–5. The asset origin and about: pages.
      {"asset://shell.invalid/titlebar.html", "Stay"},
      {"asset://elsewhere/x", "Stay"},
      {"http://shell.invalid/x", "Stay"},
      {"about:blank", "Stay"},
      {"about:srcdoc", "Stay"},
      // 6. Other web sites, mail and phone.
      {"https://example.com/", "Browser"},
      {"http://example.com/", "Browser"},
      {"mailto:hola@vesperia.app", "Browser"},
      {"tel:+34600000000", "Browser"},
      // 7. Links of the application.
      {"vesperia://noches/12?x=1", "OpenInSite " + site("/noches/12?x=1")},
      {"vesperia://x/" + std::string(600, 'a'), "Block"},
      // 8. Everything else.
      {"file:///etc/passwd", "Block"},
      {"data:text/html,<b>x</b>", "Block"},
      {"javascript:alert(1)", "Block"},
      {"blob:https://vesperia.app/1234", "Block"},
      {"ftp://example.com/", "Block"},
      {"wss://example.com/", "Block"},
      {"intent://x", "Block"},
      {"not a URL", "Block"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(links::classify_link(c.url)), c.expected) << c.url;
  }
}

TEST(ClassifyLink, SubdomainsStayOnlyOverHttps) {
  // Passing the site explicitly replaces the build's own site, which may be a bare address and so
  // have no subdomains to test.
  const auto classify = [](std::string_view url) {
    return describe(links::classify_link(url, release_site()));
  };
  EXPECT_EQ(classify("https://live.vesperia.app/x"), "Stay");
  // Over http, even the site's own names are treated as any other web page and handed to the
  // browser, not blocked.
  EXPECT_EQ(classify("http://live.vesperia.app/x"), "Browser");
  EXPECT_EQ(classify("http://vesperia.app/x"), "Browser");
  EXPECT_EQ(classify("vesperia://noches/12"), "OpenInSite https://vesperia.app/noches/12");
}

TEST(IsAssetUrl, OnlyTheAssetOrigin) {
  const FakeApp app;
  // The address comes from the fake application, so the test covers whatever form the shell itself
  // uses for its bundled pages.
  EXPECT_TRUE(links::is_asset_url(app.asset_url("titlebar.html")));
  // With the asset scheme the host is not looked at; with a web scheme, as on the next line, only
  // the reserved host makes it an asset page.
  EXPECT_TRUE(links::is_asset_url("asset://elsewhere/x"));
  EXPECT_TRUE(links::is_asset_url("https://shell.invalid/x"));
  EXPECT_FALSE(links::is_asset_url(site("/")));
  EXPECT_FALSE(links::is_asset_url("about:blank"));
  EXPECT_FALSE(links::is_asset_url("https://example.com/asset"));
  EXPECT_FALSE(links::is_asset_url("not a URL"));
}

// ---- handlers ----------------------------------------------------------------------------------

// The main window with its two web views, as start-up leaves it, and the log.
struct Shell {
  // Declared first on purpose: members are built in this order and destroyed in reverse, so the
  // capture exists before the application and outlives it.
  fake::LogCapture log;
  FakeApp app;
  std::shared_ptr<fake::FakeWindow> main;
  std::shared_ptr<fake::FakeWebView> site_view;

  Shell() {
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    // The result is dereferenced without a check, so window creation must succeed here. Tests that
    // want a failure set the fake's fail flag after the Shell has been built.
    main = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    main->size = {1280, 800};
    (void)main->add_webview(fake::view_config("titlebar"), {});
    (void)main->add_webview(fake::view_config("site"), {});
    // Handlers look views up by label, so "site" must match the name used when the view was added;
    // this pointer is kept to inspect that same view.
    site_view = main->view("site");
    // Permission decisions read the view's current address, so the fixture starts on a site page;
    // tests for other pages overwrite it.
    site_view->current_url = site("/feed");
    // The counter outlives a single test. Without this reset, pop-up labels such as "popup-1"
    // would depend on which tests had run before.
    links::POPUP_COUNTER = 1;
  }
};

TEST(OnNavigation, ActsAndLogsByClass) {
  struct Case {
    std::string url;
    // The handler's return value: true lets the web view load the address, false cancels the load,
    // whether or not something else was opened instead.
    bool proceeds;
    std::vector<std::string> opened;
    std::vector<std::string> site_navigations;
    std::vector<std::string> log;
  };
  // Several addresses carry a "secret" that must reach the browser intact but stay out of the log.
  // Web addresses are logged by host alone, mail, phone and blocked ones by scheme alone, and an
  // application link by its path without the query.
  const Case cases[] = {
      {site("/feed"), true, {}, {}, {}},
      {"about:blank", true, {}, {}, {}},
      {"https://example.com/private?token=secret",
       false,
       {"https://example.com/private?token=secret"},
       {},
       {info("opening in the browser: example.com")}},
      {"mailto:hola@vesperia.app?subject=secret",
       false,
       {"mailto:hola@vesperia.app?subject=secret"},
       {},
       {info("opening in the browser: mailto")}},
      {"tel:+34600000000", false, {"tel:+34600000000"}, {}, {info("opening in the browser: tel")}},
      {"vesperia://noches/12?x=1",
       false,
       {},
       {site("/noches/12?x=1")},
       {info("vesperia:// link inside a page: /noches/12")}},
      {"vesperia://x/" + std::string(600, 'a'),
       false,
       {},
       {},
       {info("navigation blocked: vesperia")}},
      {"file:///etc/passwd", false, {}, {}, {info("navigation blocked: file")}},
      {"data:text/html,secret", false, {}, {}, {info("navigation blocked: data")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh Shell for each row keeps the opened, navigated and logged lists from carrying over
    // into the next one.
    Shell shell;
    EXPECT_EQ(links::on_navigation(shell.app, c.url), c.proceeds);
    EXPECT_EQ(shell.app.opened_externally, c.opened);
    EXPECT_EQ(shell.site_view->navigations, c.site_navigations);
    EXPECT_EQ(shell.log.lines(), c.log);
  }
}

TEST(OnNavigation, FailedBrowserHandOffIsLoggedWithTheSchemeOnly) {
  Shell shell;
  shell.app.fail_open_external = true;
  // The navigation is still cancelled when the browser cannot be started, so the page does not
  // load in the window as a fallback. The first log line is written before the attempt, the
  // warning after it.
  EXPECT_FALSE(links::on_navigation(shell.app, "https://example.com/private?token=secret"));
  EXPECT_EQ(shell.log.lines(),
            (std::vector<std::string>{info("opening in the browser: example.com"),
                                      warn("could not open https in the browser: no handler")}));
}

TEST(OnNavigation, DocumentsAreJudgedInTheMainFrameAndHandOffsNeedAGesture) {
  using Stage = shell::NavigationRequest::Stage;
  struct Case {
    const char* url;
    Stage stage;
    // Whether the user's own click or key press caused the request; links that load no document
    // are dropped without it.
    bool gesture;
    bool allowed;
    // Read together with "allowed": not allowed and 1 means the address was handed over, not
    // allowed and 0 means it was refused. A vesperia link would not count here, because it goes to
    // the site view.
    std::size_t opened;  // handed to the browser
  };
  // Rows with a literal loopback address rely on that being the build's site; with another site
  // address they would no longer count as site pages.
  const Case cases[] = {
      // Before a navigation the frame is unknown: documents wait for the main frame's verdict,
      // so embedded players, clicks inside them and data: or blob: frames load.
      {"https://www.youtube.com/embed/x", Stage::BeforeNavigation, false, true, 0},
      {"https://www.youtube.com/watch?v=x", Stage::BeforeNavigation, true, true, 0},
      {"data:text/html,x", Stage::BeforeNavigation, false, true, 0},
      {"blob:http://127.0.0.1:8710/0b1c", Stage::BeforeNavigation, false, true, 0},
      // The main frame's document, however it was reached: another site goes to the browser,
      // and what is neither is blocked.
      {"https://example.com/", Stage::MainFrameLoad, false, false, 1},
      {"data:text/html,x", Stage::MainFrameLoad, false, false, 0},
      {"blob:http://127.0.0.1:8710/0b1c", Stage::MainFrameLoad, false, false, 0},
      // Links that load no document leave the page only on the user's gesture.
      {"mailto:hola@example.com", Stage::BeforeNavigation, true, false, 1},
      {"mailto:hola@example.com", Stage::BeforeNavigation, false, false, 0},
      {"vesperia://noches/3", Stage::BeforeNavigation, false, false, 0},
      {"file:///etc/passwd", Stage::BeforeNavigation, true, false, 0},
      // Site pages load wherever they are.
      {"http://127.0.0.1:8710/inicio", Stage::MainFrameLoad, false, true, 0},
      {"http://127.0.0.1:8710/inicio", Stage::BeforeNavigation, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.stage == Stage::MainFrameLoad ? " main frame" : ""));
    Shell shell;
    shell::WebViewConfig config;
    // The configuration starts empty and attach_handlers fills in the callbacks, so this goes
    // through the same wiring a real web view gets rather than calling the link function directly.
    links::attach_handlers(shell.app, config);
    shell::NavigationRequest request{c.url, c.stage, c.gesture};
    EXPECT_EQ(config.on_navigation(*shell.site_view, request), c.allowed);
    EXPECT_EQ(shell.app.opened_externally.size(), c.opened);
  }
}

TEST(OnNavigation, TheMainFrameMayShowOnlyWhatStays) {
  // Asked before the main frame's request leaves: anything else is never requested by the app.
  EXPECT_TRUE(links::main_frame_may_show(site("/noches/3")));
  EXPECT_TRUE(links::main_frame_may_show("about:blank"));
  EXPECT_FALSE(links::main_frame_may_show("http://127.0.0.2:8710/reset?token=1"));
  EXPECT_FALSE(links::main_frame_may_show("https://example.com/"));
  EXPECT_FALSE(links::main_frame_may_show("not a URL"));
  Shell shell;
  shell::WebViewConfig config;
  links::attach_handlers(shell.app, config);
  // Calling an empty std::function throws, so the callback's presence is checked before it is
  // used.
  ASSERT_TRUE(config.main_frame_may_show);
  EXPECT_FALSE(config.main_frame_may_show("https://example.com/"));
  // The question must have no side effects. The address is judged again when the navigation is
  // handled, and opening or logging here as well would do it twice.
  EXPECT_TRUE(shell.app.opened_externally.empty());
  EXPECT_TRUE(shell.log.lines().empty());
}

TEST(OnNavigation, AnotherSiteInTheMainFrameOpensOncePerPageLoadWithoutAGesture) {
  using Stage = shell::NavigationRequest::Stage;
  Shell shell;
  shell::WebViewConfig config;
  links::attach_handlers(shell.app, config);
  auto& view = *shell.site_view;
  // Stands for a main frame document load; the gesture defaults to false, as for a redirect or a
  // script.
  const auto document = [&](const std::string& url, bool gesture = false) {
    return config.on_navigation(view, {url, Stage::MainFrameLoad, gesture});
  };
  // A script in a loop: the first goes to the browser, the rest are refused with one log line.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(document("https://example.com/" + std::to_string(i)));
  // Site pages and blocked documents neither use nor need the page load's hand-off.
  EXPECT_TRUE(document(site("/feed")));
  EXPECT_FALSE(document("data:text/html,x"));
  // The user's gesture always goes through, and ends the burst.
  EXPECT_FALSE(document("https://example.com/clic", true));
  // The gesture did not give back this page load's automatic hand-off, so the request is refused.
  // It did end the burst, so the refusal is logged afresh.
  EXPECT_FALSE(document("https://example.com/5"));
  // A new page load may send the user on once more.
  config.on_page_load_committed(view, site("/feed"));
  // The committed page load renews the allowance: this request uses it, and the next one is
  // refused again.
  EXPECT_FALSE(document("https://example.com/6"));
  EXPECT_FALSE(document("https://example.com/7"));
  // Ten loads away from the site, counting the five in the loop and the blocked data document,
  // open three pages: the first automatic one, the clicked one and the first after the new page
  // load.
  EXPECT_EQ(shell.app.opened_externally,
            (std::vector<std::string>{"https://example.com/0", "https://example.com/clic",
                                      "https://example.com/6"}));
  const auto refused = info("opening in the browser refused without a user gesture: example.com");
  // Requests 1 to 4 from the loop share one refused line. The blocked data document is logged on
  // its own, since it is not part of the hand-off burst.
  EXPECT_EQ(shell.log.lines(), (std::vector<std::string>{
                                   info("opening in the browser: example.com"),
                                   refused,
                                   info("navigation blocked: data"),
                                   info("opening in the browser: example.com"),
                                   refused,
                                   info("opening in the browser: example.com"),
                                   refused,
                               }));
}

TEST(OnNavigation, EachViewHasItsOwnPageLoadHandOff) {
  using Stage = shell::NavigationRequest::Stage;
  Shell shell;
  shell::WebViewConfig config;
  links::attach_handlers(shell.app, config);
  // The third value marks a user gesture; without it no pop-up would be created and there would be
  // no second view to compare with.
  auto popup = links::on_new_window(shell.app, *shell.site_view, {site("/x"), std::nullopt, true});
  ASSERT_TRUE(popup);
  const shell::NavigationRequest away{"https://example.com/", Stage::MainFrameLoad, false};
  // The same callback is used for both views, so the allowance has to be kept by view and not by
  // configuration. The site view and the pop-up each spend their own here, and the pop-up's second
  // request is refused.
  EXPECT_FALSE(config.on_navigation(*shell.site_view, away));
  EXPECT_FALSE(config.on_navigation(*popup, away));
  EXPECT_FALSE(config.on_navigation(*popup, away));
  EXPECT_EQ(shell.app.opened_externally.size(), 2u);
  // Only the site view's allowance is renewed, so its next request is the third page opened while
  // the pop-up stays refused.
  config.on_page_load_committed(*shell.site_view, site("/feed"));
  EXPECT_FALSE(config.on_navigation(*shell.site_view, away));
  EXPECT_FALSE(config.on_navigation(*popup, away));
  EXPECT_EQ(shell.app.opened_externally.size(), 3u);
}

TEST(OnNewWindow, WithoutAGestureNothingOpensAndABurstIsLoggedOnce) {
  Shell shell;
  for (int i = 0; i < 40; ++i) {
    // The gesture is left out of the request and counts as false; site pages and foreign pages are
    // both refused before any window or browser is involved.
    EXPECT_EQ(links::on_new_window(shell.app, *shell.site_view, {site("/x"), std::nullopt}),
              nullptr);
    EXPECT_EQ(links::on_new_window(shell.app, *shell.site_view,
                                   {"https://example.com/spam", std::nullopt}),
              nullptr);
  }
  shell::WebViewConfig config;
  links::attach_handlers(shell.app, config);
  // A mail link without a gesture joins the same burst as the refused windows: after 80 window
  // requests and this one, the log still holds a single line, naming the host of the first.
  EXPECT_FALSE(config.on_navigation(
      *shell.site_view,
      {"mailto:a@example.com", shell::NavigationRequest::Stage::BeforeNavigation}));
  EXPECT_TRUE(shell.app.opened_externally.empty());
  EXPECT_EQ(shell.app.windows.size(), 1u);
  EXPECT_EQ(shell.log.lines(),
            std::vector<std::string>{info("new window refused without a user gesture: 127.0.0.1")});
  // A request with a gesture goes through; the next burst is logged again.
  EXPECT_TRUE(links::on_new_window(shell.app, *shell.site_view, {site("/x"), std::nullopt, true}));
  // The allowed pop-up wrote no log line, so the second line comes from this refusal and shows
  // that the gesture ended the earlier burst.
  EXPECT_EQ(links::on_new_window(shell.app, *shell.site_view, {site("/y"), std::nullopt}), nullptr);
  EXPECT_EQ(shell.log.lines().size(), 2u);
}

// Where an address a page gave ends up: handed to the browser, opened in the site view, or
// nowhere, and what the log says of it.
struct HandOff {
  std::string url;
  std::vector<std::string> opened;
  std::vector<std::string> site_navigations;
  std::vector<std::string> log;
};

// All three outcomes are compared each time, so an empty list in a row is also a check that
// nothing was opened, navigated or logged by mistake.
void expect_hand_off(const Shell& shell, const HandOff& expected) {
  EXPECT_EQ(shell.app.opened_externally, expected.opened);
  EXPECT_EQ(shell.site_view->navigations, expected.site_navigations);
  EXPECT_EQ(shell.log.lines(), expected.log);
}

TEST(OnNewWindow, OnlySitePagesGetAWindow) {
  // A new window is stricter than a navigation: about:blank, sign-in pages and asset pages may
  // stay in an existing view, but here they go to the browser because they are not site pages. An
  // application link navigates the site view and is not logged, unlike in on_navigation. Addresses
  // that are blocked leave no trace at all.
  const HandOff cases[] = {
      {"https://example.com/x?token=secret",
       {"https://example.com/x?token=secret"},
       {},
       {info("new window opened in the browser: example.com")}},
      {"about:blank", {"about:blank"}, {}, {info("new window opened in the browser: about")}},
      {"https://accounts.google.com/o/oauth2/v2/auth",
       {"https://accounts.google.com/o/oauth2/v2/auth"},
       {},
       {info("new window opened in the browser: accounts.google.com")}},
      {"asset://shell.invalid/index.html",
       {"asset://shell.invalid/index.html"},
       {},
       {info("new window opened in the browser: shell.invalid")}},
      {"vesperia://noches/12", {}, {site("/noches/12")}, {}},
      {"javascript:alert(1)", {}, {}, {}},
      {"not a URL", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Shell shell;
    // The request carries a gesture, so an empty result here comes from the address and not from
    // the gesture rule.
    EXPECT_EQ(links::on_new_window(shell.app, *shell.site_view, {c.url, std::nullopt, true}),
              nullptr);
    expect_hand_off(shell, c);
    // The main window is still the only one.
    EXPECT_EQ(shell.app.windows.size(), 1u);
  }
}

// Gives access to the fake's recorded state. A null view, or one of another type, gives null, so
// callers assert on the result before using it.
std::shared_ptr<fake::FakeWebView> as_fake(const std::shared_ptr<shell::WebView>& view) {
  return std::dynamic_pointer_cast<fake::FakeWebView>(view);
}

TEST(OnNewWindow, SitePagesOpenNumberedPopups) {
  Shell shell;
  // The function is called with the label of each new pop-up, so that every pop-up gets scripts
  // made for its own name.
  links::set_popup_scripts(shell.app, [](const std::string& label) {
    return std::vector<std::string>{"bridge for " + label};
  });
  links::set_popup_scripts(shell.app, [](const std::string&) {  // once only
    return std::vector<std::string>{"replaced"};
  });

  // Position first, then size: the window is asked for at 40, 60 and measures 500 by 420.
  const shell::LogicalRect requested{40, 60, 500, 420};
  const auto first = as_fake(
      links::on_new_window(shell.app, *shell.site_view, {site("/chat/1"), requested, true}));
  ASSERT_TRUE(first);
  // The window and the web view inside it share one label, so either can be found from the other.
  const auto window = shell.app.fake_window("popup-1");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->config.title, "VESPERIA");
  EXPECT_EQ(window->config.background, vesperia::frame::kBackground);
  ASSERT_TRUE(window->config.position_and_size);
  EXPECT_EQ(window->config.position_and_size->width, 500.0);
  EXPECT_EQ(window->config.position_and_size->x, 40.0);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->view("popup-1"), first);

  EXPECT_EQ(first->label(), "popup-1");
  EXPECT_EQ(first->config.url, "");  // the engine loads the requested page into it
  // The new view is tied to the page that opened it, here the site view, and later in this test
  // the first pop-up.
  EXPECT_EQ(first->config.related_to, shell.site_view);
  EXPECT_EQ(first->config.background, vesperia::frame::kBackground);
  EXPECT_EQ(first->config.main_frame_scripts, std::vector<std::string>{"bridge for popup-1"});
  // Bounds are relative to the window, so the requested position of 40, 60 does not appear: the
  // view starts at 0, 0 and fills the window.
  EXPECT_EQ(first->bounds, (shell::PhysicalRect{0, 0, 500, 420}));
  // Only this part of the user agent is checked; the rest belongs to the engine and may differ.
  EXPECT_NE(first->agent.find("VESPERIA-Desktop/0.1.1"), std::string::npos);

  // The web view follows the window's size.
  window->fire({shell::WindowEvent::Resized{{640, 480}}});
  EXPECT_EQ(first->bounds, (shell::PhysicalRect{0, 0, 640, 480}));

  // The pop-up has the same handlers: links go to the browser, site pages open pop-up 2.
  EXPECT_FALSE(first->config.on_navigation(
      *first,
      {"mailto:hola@vesperia.app", shell::NavigationRequest::Stage::BeforeNavigation, true}));
  EXPECT_EQ(shell.app.opened_externally, std::vector<std::string>{"mailto:hola@vesperia.app"});
  // The fake view does not load the page by itself, and permissions are judged by the address the
  // view currently shows, so it is set by hand. The request itself names no page.
  first->current_url = site("/chat/1");
  EXPECT_EQ(first->config.on_permission(*first, {shell::PermissionKind::Microphone, ""}),
            shell::PermissionDecision::Allow);
  const auto second =
      as_fake(first->config.on_new_window(*first, {site("/chat/2"), std::nullopt, true}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->label(), "popup-2");
  EXPECT_EQ(second->config.related_to, first);
  // Without a requested rectangle nothing is passed on, and the view simply takes the size the new
  // window turns out to have.
  EXPECT_FALSE(shell.app.fake_window("popup-2")->config.position_and_size);
  EXPECT_EQ(second->bounds, (shell::PhysicalRect{0, 0, 800, 600}));
}

TEST(OnNewWindow, FailedPopupIsLoggedAndDenied) {
  Shell shell;
  shell.app.fail_window_creation = true;
  EXPECT_EQ(
      links::on_new_window(shell.app, *shell.site_view, {site("/chat/1"), std::nullopt, true}),
      nullptr);
  // The reason after the colon is the fake's own error text, so this also checks that the
  // platform's message is passed through to the log.
  EXPECT_EQ(shell.log.lines(),
            std::vector<std::string>{warn("pop-up window not created: no display")});
  // A site page whose window cannot be created is dropped, not sent to the browser instead.
  EXPECT_TRUE(shell.app.opened_externally.empty());

  // Numbers are not reused after a failure.
  shell.app.fail_window_creation = false;
  const auto next =
      links::on_new_window(shell.app, *shell.site_view, {site("/x"), std::nullopt, true});
  ASSERT_TRUE(next);
  // The number is taken before the window is created, so the failed attempt used up 1.
  EXPECT_EQ(next->label(), "popup-2");
}

// ---- permissions -------------------------------------------------------------------------------

TEST(OnPermission, GrantsMediaNotificationsAndClipboardToSitePagesOnly) {
  using Kind = shell::PermissionKind;
  using shell::PermissionDecision;
  struct Case {
    std::string page;
    Kind kind;
    PermissionDecision expected;
  };
  // Permission follows the site test, not the link classes: Google sign-in and asset pages may
  // stay in the window but still get Default. Even a site page gets Default for location, screen
  // capture and kinds outside the granted set.
  const Case cases[] = {
      {site("/llamada"), Kind::Microphone, PermissionDecision::Allow},
      {site("/llamada"), Kind::Camera, PermissionDecision::Allow},
      {site("/llamada"), Kind::Notifications, PermissionDecision::Allow},
      {site("/llamada"), Kind::ClipboardRead, PermissionDecision::Allow},
      {site("/llamada"), Kind::Geolocation, PermissionDecision::Default},
      {site("/llamada"), Kind::DisplayCapture, PermissionDecision::Default},
      {site("/llamada"), Kind::Other, PermissionDecision::Default},
      {"https://accounts.google.com/", Kind::Microphone, PermissionDecision::Default},
      {"asset://shell.invalid/index.html", Kind::Notifications, PermissionDecision::Default},
      {"", Kind::Microphone, PermissionDecision::Default},  // the URL cannot be read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " " + std::string(vesperia::permissions::permission_name(c.kind)));
    Shell shell;
    // The address is set before the call because the decision reads it from the view; an empty one
    // stands for a page that cannot be identified and must not be granted anything.
    shell.site_view->current_url = c.page;
    EXPECT_EQ(vesperia::permissions::on_permission(*shell.site_view, {c.kind, c.page}), c.expected);
  }
}

TEST(OnPermission, LogsKindSiteHostAndDecision) {
  Shell shell;
  // Both requests in this test leave their own page address empty, so the host in the log can only
  // come from elsewhere.
  const std::string host(vesperia::build::kSiteHost);
  (void)vesperia::permissions::on_permission(*shell.site_view,
                                             {shell::PermissionKind::Microphone, ""});
  // Moving the view to a foreign page flips the logged flag to false, while the host stays that of
  // the configured site; the foreign address is not written to the log.
  shell.site_view->current_url = "https://example.com/";
  (void)vesperia::permissions::on_permission(*shell.site_view,
                                             {shell::PermissionKind::ClipboardRead, ""});
  EXPECT_EQ(
      shell.log.lines(),
      (std::vector<std::string>{info("permission Microphone (" + host + ": true): Allow"),
                                info("permission ClipboardRead (" + host + ": false): Default")}));
}

TEST(PermissionName, NamesEveryKindAsTheLogWritesIt) {
  using Kind = shell::PermissionKind;
  // All names are joined into one string, each followed by a space, so one comparison covers
  // spelling and order. The list of kinds is written by hand: a new kind has to be added both to
  // it and to the expected text.
  std::string names;
  for (auto kind :
       {Kind::Microphone, Kind::Camera, Kind::Geolocation, Kind::Notifications, Kind::ClipboardRead,
        Kind::DisplayCapture, Kind::Midi, Kind::Sensors, Kind::MediaKeySystemAccess,
        Kind::LocalFonts, Kind::WindowManagement, Kind::PointerLock, Kind::AutomaticDownloads,
        Kind::FileSystemAccess, Kind::Autoplay, Kind::Other}) {
    names += std::string(vesperia::permissions::permission_name(kind)) + " ";
  }
  EXPECT_EQ(names,
            "Microphone Camera Geolocation Notifications ClipboardRead DisplayCapture Midi Sensors "
            "MediaKeySystemAccess LocalFonts WindowManagement PointerLock AutomaticDownloads "
            "FileSystemAccess Autoplay Other ");
}

// ---- opening links -----------------------------------------------------------------------------

TEST(OpenInSite, RevealsTheWindowAndNavigatesTheSite) {
  Shell shell;
  vesperia::frame::hide_main(shell.app);
  // Hidden and minimised at once is the hardest case to come back from: the window has to be
  // restored, shown and focused before the user sees the page.
  shell.main->minimized = true;
  links::open_in_site(shell.app, site("/noches/12"));
  EXPECT_FALSE(shell.main->minimized);
  EXPECT_TRUE(shell.main->visible);
  EXPECT_TRUE(shell.main->focused);
  EXPECT_TRUE(shell.site_view->visible);
  EXPECT_TRUE(shell.site_view->focused);
  EXPECT_EQ(shell.site_view->navigations, std::vector<std::string>{site("/noches/12")});
  // The title bar is a second web view in the same window and must keep its own page.
  EXPECT_TRUE(shell.main->view("titlebar")->navigations.empty());
}

// A page (or a foreign frame inside it) chooses what its links say; the user only chooses the
// entry. Whatever the link rules refuse never reaches another program.
TEST(OpenLinkFromMenu, OpensWebPagesInTheBrowserAndRefusesTheRest) {
  // The menu entry asks for the browser, so a site page is opened there too, although following
  // the same link in the page would stay in the window. Pages that merely stay, such as
  // about:blank and asset pages, are refused here, whereas on_new_window hands them over. Refused
  // links are logged by scheme, and text that does not parse by a fixed phrase, so the address
  // itself is not written.
  const HandOff cases[] = {
      {site("/noches/12"),
       {site("/noches/12")},
       {},
       {info("link opened in the browser: " + *links::SITE().host)}},
      {"http://127.0.0.2:8710/x?token=secret",
       {"http://127.0.0.2:8710/x?token=secret"},
       {},
       {info("link opened in the browser: 127.0.0.2")}},
      {"mailto:hola@vesperia.app",
       {"mailto:hola@vesperia.app"},
       {},
       {info("link opened in the browser: mailto")}},
      {"vesperia://noches/12",
       {},
       {site("/noches/12")},
       {info("vesperia:// link inside a page: /noches/12")}},
      {"file:///etc/passwd", {}, {}, {info("link not opened: file")}},
      {"javascript:alert(1)", {}, {}, {info("link not opened: javascript")}},
      {"data:text/html,<script>x</script>", {}, {}, {info("link not opened: data")}},
      {"smb://127.0.0.2/share", {}, {}, {info("link not opened: smb")}},
      {"about:blank", {}, {}, {info("link not opened: about")}},
      {"asset://shell.invalid/index.html", {}, {}, {info("link not opened: asset")}},
      {"http://[::1", {}, {}, {info("link not opened: not a valid URL")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Shell shell;
    links::open_link_from_menu(shell.app, c.url);
    expect_hand_off(shell, c);
  }
}

TEST(OpenInSite, DoesNothingWithoutTheSiteView) {
  fake::LogCapture log;
  // A bare application with no window, view or frame state, as before start-up has finished; the
  // call must return without a crash or a log line.
  FakeApp app;
  links::open_in_site(app, site("/x"));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace

namespace {

TEST(PermissionPrompt, AsksForAnyWebPageNamingItsHost) {
  // This local string hides the helper function of the same name for the rest of the test, so
  // addresses are joined by hand here.
  const auto site = std::string(vesperia::build::kSiteUrl);
  const auto prompt = vesperia::permissions::permission_prompt(
      {shell::PermissionKind::Geolocation, site + "/inicio"});
  ASSERT_TRUE(prompt);
  // The question names the host alone, without scheme, port or path, and its wording changes with
  // the kind of permission.
  EXPECT_EQ(prompt->message,
            "¿Permitir que " + std::string(vesperia::build::kSiteHost) + " conozca tu ubicación?");
  EXPECT_EQ(prompt->allow_label, "Permitir");
  EXPECT_EQ(prompt->deny_label, "Bloquear");
  // A foreign page is not granted the microphone by on_permission, but the user can still be
  // asked, and the prompt names that page's host and not the application's site.
  const auto other = vesperia::permissions::permission_prompt(
      {shell::PermissionKind::Microphone, "https://accounts.google.com/signin"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->message, "¿Permitir que accounts.google.com use tu micrófono?");
  // Without a host there is no one to name: refused without asking.
  for (const char* nameless : {"about:blank", "", "data:text/html,x"}) {
    // An empty result means there is no question to show. The first and last addresses parse but
    // have no host, and the empty string does not parse at all.
    EXPECT_FALSE(
        vesperia::permissions::permission_prompt({shell::PermissionKind::Microphone, nameless}))
        << nameless;
  }
}

}  // namespace
