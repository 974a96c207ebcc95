// The start screen in the real engine: it probes the start address's origin, opens the address
// when anything answers, and otherwise shows the offline panel and keeps trying.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include "page_host.h"
#include "pages/bridge.h"
#include "pages/links.h"

namespace pages {
namespace {

using nlohmann::json;

// Tests match this path in two places: on the engine's side joined to an origin, and on the dev
// site's side as the bare request path.
constexpr const char* kProbePath = "/favicon.ico";
const std::string kStartScreenUri = std::string(PageView::kAssetOrigin) + "/index.html";

// What the screen shows: which parts are laid out, and the status line.
constexpr const char* kScreenScript = R"js((() => {
  const shown = (id) => getComputedStyle(document.getElementById(id)).display !== "none";
  return { bar: shown("bar"), status: shown("status"), offline: shown("offline"),
           text: document.getElementById("status").textContent };
})())js";

// Compared as a whole object, so one wrong part or a changed text fails the match.
const json kConnecting = {
    {"bar", true}, {"status", true}, {"offline", false}, {"text", "Conectando…"}};
// The status line is hidden here but keeps its text, which is why the text still reads as
// connecting.
const json kOffline = {
    {"bar", false}, {"status", false}, {"offline", true}, {"text", "Conectando…"}};

// A function, not a constant: the host exists only once main() has started it, after
// namespace-scope constants are initialised.
std::string site() {
  return Host::current().site_url();
}

// Tests open the page themselves instead of in SetUp, because the dev site's answers must be in
// place before the page sends its first probe.
class StartScreen : public testing::Test {
 protected:
  // The dev site serves the whole test program, so requests left from an earlier test would upset
  // the exact counts below.
  void SetUp() override {
    const auto reset = reset_site();
    ASSERT_TRUE(reset) << reset.error();
  }

  // Opens the start screen with a clock that moves only when the test advances it.
  void open(std::optional<std::string> start, PageOptions options = PageOptions()) {
    // Overrides whatever start address the caller's options hold; the other options, such as the
    // proxy or reduced motion, pass through.
    options.start_address = std::move(start);
    options.fake_clock = true;
    auto page = PageView::open(options);
    ASSERT_TRUE(page) << page.error();
    page_ = std::move(*page);
  }

  // A script error fails the test without stopping it and yields null, so a comparison with a real
  // value fails as well.
  json eval(const std::string& script) {
    auto value = page_->eval(script);
    EXPECT_TRUE(value) << script << ": " << value.error();
    return value ? *value : json();
  }

  json screen() { return eval(kScreenScript); }
  bool wait_for_screen(const json& expected) {
    return page_->wait_until([&] {
      // Asks the page directly instead of through the fixture's eval, so an error during polling
      // means "not yet" and records no failure.
      const auto value = page_->eval(kScreenScript);
      return value && *value == expected;
    });
  }

  // The list holds the time left on each timer, so comparing it with {10000} proves both that one
  // timer is pending and when it is due.
  json pending_timers() { return eval("__clock.pending()"); }
  void advance(int ms) { eval("__clock.advance(" + std::to_string(ms) + ")"); }

  // Probes of `origin` the page has asked the engine for.
  long probes_of(const std::string& origin) const {
    // Counts on the engine's side, so it also sees probes to a refused port, which no server could
    // record. The match is on the full URL; a probe with a query would not count.
    return std::ranges::count(page_->requested(), origin + kProbePath);
  }

  // Requests for `path` that reached the dev site.
  long site_requests_for(const std::string& path) {
    const auto requests = site_requests();
    EXPECT_TRUE(requests) << requests.error();
    // No real count is -1, so a failed lookup cannot pass for an expected number.
    if (!requests) return -1;
    return std::ranges::count(*requests, path, &SiteRequest::path);
  }

  // Leaves the screen offline after a probe the dev site never answered.
  void go_offline_on_silent_site() {
    ASSERT_TRUE(answer_site(kProbePath, {{"hang", true}}));
    open(site() + "/");
    // The clock may move only once the probe has reached the site; the 8000 ms below then run out
    // that probe's time-out.
    ASSERT_TRUE(page_->wait_until([&] { return site_requests_for(kProbePath) == 1; }));
    advance(8000);
    ASSERT_TRUE(wait_for_screen(kOffline)) << screen();
  }

  std::unique_ptr<PageView> page_;
};

struct ReachableCase {
  const char* name;
  const char* path;  // of the start address, with its query
  int probe_status;  // 0: the site's own favicon
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const ReachableCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class StartScreenReachable : public StartScreen,
                             public testing::WithParamInterface<ReachableCase> {};

// Any HTTP answer to the probe counts as reachable, 404 and 500 included. The order of the site's
// requests shows that the probe came before the address itself.
TEST_P(StartScreenReachable, OpensTheStartAddressInPlaceOfItself) {
  const auto& param = GetParam();
  if (param.probe_status != 0) {
    ASSERT_TRUE(answer_site(kProbePath, {{"status", param.probe_status}}));
  }
  const auto start = site() + param.path;
  open(start);

  ASSERT_TRUE(page_->wait_for_load(start)) << page_->uri();
  // The address must replace the start screen in the history; otherwise going back would land on
  // the screen again.
  EXPECT_FALSE(page_->can_go_back());
  EXPECT_TRUE(page_->back_list().empty());

  const auto requests = site_requests();
  ASSERT_TRUE(requests) << requests.error();
  // At least two, not exactly: the opened page may request resources of its own.
  ASSERT_GE(requests->size(), 2u);
  const auto& probe = (*requests)[0];
  EXPECT_EQ(probe.method, "GET");
  EXPECT_EQ(probe.path, kProbePath);
  EXPECT_EQ(probe.search, "");
  const std::string path_and_query = param.path;
  // For "/mensajes?tab=solicitudes" the question mark is at 9, giving path "/mensajes" and search
  // "?tab=solicitudes". Without one, find gives npos and substr(0, npos) keeps the whole path.
  const auto query = path_and_query.find('?');
  EXPECT_EQ((*requests)[1].path, path_and_query.substr(0, query));
  EXPECT_EQ((*requests)[1].search, query == std::string::npos ? "" : path_and_query.substr(query));
}

INSTANTIATE_TEST_SUITE_P(
    , StartScreenReachable,
    testing::Values(ReachableCase{"SiteRoot", "/", 0}, ReachableCase{"ProbeAnswered404", "/", 404},
                    ReachableCase{"ProbeAnswered500", "/", 500},
                    ReachableCase{"PathAndQuery", "/mensajes?tab=solicitudes", 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StartScreen, RefusedConnectionShowsOfflinePanelAndRetriesEveryTenSeconds) {
  // The port stays bound for the whole test, so the retries are refused just like the first probe.
  const auto port = RefusedPort::bind();
  ASSERT_TRUE(port) << port.error();
  // The path and query must not reach the probe, which goes to the origin's favicon.
  open(port->url() + "/inicio?x=1");

  ASSERT_TRUE(wait_for_screen(kOffline)) << screen();
  EXPECT_EQ(eval("document.querySelector('#offline h1').textContent"), "Sin conexión");
  // The panel names the site host built into the program, not the loopback address being tried.
  EXPECT_EQ(eval("document.querySelector('#offline p').textContent"),
            "No llegamos a " VESPERIA_SITE_HOST
            ". Lo volveremos a intentar en cuanto vuelva internet.");
  EXPECT_EQ(eval("document.getElementById('retry').textContent"), "Reintentar");
  EXPECT_EQ(pending_timers(), json({10000}));
  EXPECT_EQ(probes_of(port->url()), 1);

  // Starts at 2 because opening the page made the first attempt. Each round stops 1 ms short of
  // the retry, then crosses it.
  for (long attempt = 2; attempt <= 3; ++attempt) {
    advance(9999);
    EXPECT_EQ(screen(), kOffline);
    // In one script, so the probe cannot fail before the screen is read.
    EXPECT_EQ(eval(std::string("__clock.advance(1); ") + kScreenScript), kConnecting);
    ASSERT_TRUE(wait_for_screen(kOffline)) << screen();
    EXPECT_EQ(probes_of(port->url()), attempt);
    EXPECT_EQ(pending_timers(), json({10000})) << "one retry pending, the probe's time-out gone";
  }
  // The failed attempts never navigated away from the screen.
  EXPECT_EQ(page_->uri(), kStartScreenUri);
}

TEST_F(StartScreen, SilentSiteIsGivenUpAfterEightSeconds) {
  ASSERT_TRUE(answer_site(kProbePath, {{"hang", true}}));
  open(site() + "/");
  ASSERT_TRUE(page_->wait_until([&] { return site_requests_for(kProbePath) == 1; }));
  // An image that failed to load is complete too; the natural width of 494 checked next shows that
  // it was decoded.
  ASSERT_TRUE(page_->wait_for("document.querySelector('img').complete"));
  EXPECT_EQ(eval("[document.querySelector('img').naturalWidth, document.querySelector('img').alt]"),
            json({494, "VESPERIA"}));

  EXPECT_EQ(screen(), kConnecting);
  EXPECT_EQ(pending_timers(), json({8000}));
  // 7999 ms and then 1 ms pin the time-out to exactly 8000 ms.
  advance(7999);
  EXPECT_EQ(screen(), kConnecting);
  advance(1);
  ASSERT_TRUE(wait_for_screen(kOffline)) << screen();
  // The retry's ten seconds count from giving up, not from the start of the probe.
  EXPECT_EQ(pending_timers(), json({10000}));

  // A new attempt drops the pending retry: only its probe's time-out is left.
  eval("document.getElementById('retry').click()");
  EXPECT_EQ(screen(), kConnecting);
  EXPECT_EQ(pending_timers(), json({8000}));
  EXPECT_TRUE(page_->wait_until([&] { return site_requests_for(kProbePath) == 2; }));
}

TEST_F(StartScreen, OverlappingFailedAttemptsLeaveOneRetryPending) {
  const auto port = RefusedPort::bind();
  ASSERT_TRUE(port) << port.error();
  open(port->url() + "/");
  ASSERT_TRUE(wait_for_screen(kOffline)) << screen();

  // Both events go out in one script, so the second attempt begins before the first one's failure
  // can be handled.
  eval("dispatchEvent(new Event('online')); dispatchEvent(new Event('online'))");
  // Both probes have failed once neither time-out is pending.
  ASSERT_TRUE(page_->wait_for("__clock.pending().every((left) => left === 10000)"));
  // One probe from opening the page and one for each event.
  EXPECT_EQ(probes_of(port->url()), 3);
  EXPECT_EQ(screen(), kOffline);
  EXPECT_EQ(pending_timers(), json({10000}));
}

struct TriggerCase {
  const char* name;
  const char* script;
};

void PrintTo(const TriggerCase& test_case, std::ostream* out) {
  *out << test_case.name;
}

class StartScreenTrigger : public StartScreen, public testing::WithParamInterface<TriggerCase> {};

// The clock stands still after the trigger, so the pending ten-second retry cannot be what opens
// the site.
TEST_P(StartScreenTrigger, StartsAnAttemptAtOnceWhileOffline) {
  go_offline_on_silent_site();
  // An empty answer restores the site's normal favicon; without it the new probe would hang like
  // the first.
  ASSERT_TRUE(answer_site(kProbePath, json::object()));

  eval(GetParam().script);
  EXPECT_TRUE(page_->wait_for_load(site() + "/")) << page_->uri();
  EXPECT_EQ(site_requests_for(kProbePath), 2);
}

INSTANTIATE_TEST_SUITE_P(
    , StartScreenTrigger,
    testing::Values(TriggerCase{"OnlineEvent", "window.dispatchEvent(new Event('online'))"},
                    TriggerCase{"RetryButton", "document.getElementById('retry').click()"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StartScreen, WithoutStartAddressProbesAndOpensTheSiteRoot) {
  // The dev site stands in for the site URL written into the page, whatever serves it now.
  PageOptions options;
  // The page will ask for the built-in site's absolute URLs; as proxy, the dev site answers them
  // as its own and no request leaves for the real site.
  options.http_proxy = site();
  open(std::nullopt, options);

  const std::string root = VESPERIA_SITE_BASE "/";
  ASSERT_TRUE(page_->wait_for_load(root)) << page_->uri();
  EXPECT_FALSE(page_->can_go_back());
  EXPECT_EQ(probes_of(VESPERIA_SITE_BASE), 1);
  const auto requests = site_requests();
  ASSERT_TRUE(requests) << requests.error();
  ASSERT_GE(requests->size(), 2u);
  EXPECT_EQ((*requests)[0].path, kProbePath);
  EXPECT_EQ((*requests)[1].path, "/");
}

// After the site view kept losing its engine process, the app starts the screen through the
// bridge's record with the offline panel up: nothing is tried until the user asks.
TEST_F(StartScreen, OfflineAtOnceWaitsForTheUsersRetry) {
  const auto base = vesperia::links::parse_url(site() + "/");
  ASSERT_TRUE(base);
  PageOptions options;
  options.fake_clock = true;
  // The start address comes from the bridge's script here, as a path with a base URL, so this test
  // bypasses the fixture's open(), which would set its own.
  options.scripts = {vesperia::bridge_script("main", "/mensajes?tab=solicitudes", *base,
                                             vesperia::StartScreen::OfflineAtOnce)};
  auto page = PageView::open(options);
  ASSERT_TRUE(page) << page.error();
  page_ = std::move(*page);
  ASSERT_TRUE(page_->wait_for_load(kStartScreenUri));

  EXPECT_EQ(screen(), kOffline);
  EXPECT_EQ(pending_timers(), json::array()) << "no probe time-out, no retry";
  // Neither time nor the network coming back starts an attempt.
  eval("dispatchEvent(new Event('online'))");
  // Six times the usual retry interval, so a retry left scheduled would have fired.
  advance(60000);
  EXPECT_EQ(screen(), kOffline);
  EXPECT_EQ(probes_of(site()), 0);

  eval("document.getElementById('retry').click()");
  EXPECT_TRUE(page_->wait_for_load(site() + "/mensajes?tab=solicitudes")) << page_->uri();
  EXPECT_EQ(site_requests_for(kProbePath), 1);
}

// Once the user asked, a failed attempt retries on its own again, as at a normal start.
TEST_F(StartScreen, OfflineAtOnceRetriesAsUsualAfterTheUsersFirstTry) {
  const auto port = RefusedPort::bind();
  ASSERT_TRUE(port) << port.error();
  const auto base = vesperia::links::parse_url(port->url() + "/");
  ASSERT_TRUE(base);
  PageOptions options;
  options.fake_clock = true;
  options.scripts = {
      vesperia::bridge_script("main", "/", *base, vesperia::StartScreen::OfflineAtOnce)};
  auto page = PageView::open(options);
  ASSERT_TRUE(page) << page.error();
  page_ = std::move(*page);
  ASSERT_TRUE(page_->wait_for_load(kStartScreenUri));
  ASSERT_EQ(screen(), kOffline);

  eval("document.getElementById('retry').click()");
  // The panel is already up before the click, so waiting for the offline screen would succeed too
  // early. The probe count is what shows that the attempt began.
  ASSERT_TRUE(page_->wait_until([&] { return probes_of(port->url()) == 1; }));
  ASSERT_TRUE(page_->wait_for("__clock.pending().length === 1 && __clock.pending()[0] === 10000"));
  EXPECT_EQ(screen(), kOffline);
  // No click this time: the second probe must come from the timer alone.
  advance(10000);
  EXPECT_TRUE(page_->wait_until([&] { return probes_of(port->url()) == 2; }));
}

class StartScreenMotion : public StartScreen, public testing::WithParamInterface<bool> {};

TEST_P(StartScreenMotion, LineSlidesUnlessReducedMotionIsPreferred) {
  const bool reduced = GetParam();
  // The probe never ends, so the line stays on screen.
  ASSERT_TRUE(answer_site(kProbePath, {{"hang", true}}));
  PageOptions options;
  options.reduced_motion = reduced;
  open(site() + "/", options);
  ASSERT_TRUE(page_->wait_for_load(kStartScreenUri));
  // Confirms that the engine took up the setting, so a failure below is the stylesheet's and not
  // the set-up's.
  ASSERT_EQ(eval("matchMedia('(prefers-reduced-motion: reduce)').matches"), reduced);

  const auto line = eval(R"js((() => {
    const indicator = document.querySelector("#bar > *");
    const style = getComputedStyle(indicator);
    return { moving: indicator.getAnimations().length > 0,
             widthShare: indicator.offsetWidth / document.getElementById("bar").offsetWidth,
             opacity: style.opacity };
  })())js");
  // With motion the line covers 40 % of the bar and slides; without it the line fills the bar,
  // dimmed. Opacity is a string because computed styles are text.
  const json expected = reduced ? json{{"moving", false}, {"widthShare", 1}, {"opacity", "0.6"}}
                                : json{{"moving", true}, {"widthShare", 0.4}, {"opacity", "1"}};
  EXPECT_EQ(line, expected);
}

INSTANTIATE_TEST_SUITE_P(, StartScreenMotion, testing::Bool(), [](const auto& test) {
  return std::string(test.param ? "ReducedMotion" : "MotionAllowed");
});

}  // namespace
}  // namespace pages
