// The page bridge in the real engine, injected as the app injects it (main frame, document start)
// into pages of the dev site, which plays the site's side: its status calls, bell, call layer,
// API and call page. The engine's mock microphone stands in for a real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "e2e/support/http.h"
#include "notifications/hooks.h"
#include "page_host.h"
#include "pages/bridge.h"
#include "pages/links.h"

namespace pages {
namespace {

using nlohmann::json;
namespace links = vesperia::links;

// A full call id is 36 characters long. The bridge looks for one in a link's "llamada" parameter,
// and ACallLinkWithoutAFullIdJustOpens drops the first character to get 35, which no longer counts
// as an id.
constexpr const char* kCallId = "0f8e2a7c-5b1d-4c3e-9a6f-2d4b8c1e7a90";
// A path without an origin, already holding a query, so tests can append "&aceptar=1" or
// "&desde=aviso" to it, or put a foreign host in front.
const std::string kCallHref = std::string("/llamadas?llamada=") + kCallId;

// The engine has no push service and so no PushManager; pages get the global the way engines
// that have one define it, so its removal can be seen.
constexpr const char* kPushManagerScript =
    "Object.defineProperty(window, 'PushManager', { value: function PushManager() {}, "
    "writable: true, enumerable: false, configurable: true });";

// Keeps the engine's own `enabled` getter, to read whether a track really is enabled whatever the
// bridge makes the page see.
constexpr const char* kRealEnabledScript = R"js(
  window.__realEnabled = ((get) => (track) => get.call(track))(
      Object.getOwnPropertyDescriptor(MediaStreamTrack.prototype, "enabled").get);)js";

// Must carry no slash at its end: callers append paths that begin with "/", and
// OutsideTheSiteNothingIsDefined takes everything from the last colon on as the port.
std::string site() {
  return Host::current().site_url();
}

links::Url site_base() {
  return *links::parse_url(site() + "/");
}

// The start path matters only on the start screen, where the bridge joins it to the site's address
// and publishes the result as __VESPERIA_START__. The window name decides whether the bell
// fallback runs: "main" reports, "popup-2" does not.
std::string bridge(const std::string& window = "main", const std::string& start = "/") {
  return vesperia::bridge_script(window, start, site_base());
}

// What the bell fallback reports.
json bell(int count) {
  return {{"bell", count}};
}

// A call into the page exactly as the app evaluates it: guarded, result unused.
std::string native_call(const std::string& function, const std::string& args = "") {
  // The arguments are pasted into the script as source text, so callers pass JSON or JavaScript
  // literals. Because of the guard, the expression gives undefined instead of throwing on a page
  // where the bridge defined nothing.
  return "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__." + function + "(" + args +
         ");";
}

// One of the bridge's own functions, taken from its compiled-in source: the source runs again as
// the body of a function that returns it, and stops at once because the bridge already ran.
std::string take_bridge_function(const std::string& name) {
  // The function lands on window under its name with two underscores in front, so samePath becomes
  // __samePath. The closing "true" is there because a function cannot come back as JSON; tests
  // check that value to know that the script ran through. Use it only after open(), since it
  // counts on the bridge having run in that document.
  return "window.__" + name + " = (function (BOOT) {\n" + std::string(vesperia::bridge_source()) +
         "\nreturn " + name + ";\n})(" + vesperia::bridge_boot("main", "/", site_base()) +
         "); true";
}

// The fixture's state lives in two places. Commands, navigations and notifications belong to page_
// and start afresh with each open(), while requests and events are kept by the dev site and add up
// across several open() calls in one test, until SetUp resets them for the next test.
class Bridge : public testing::Test {
 protected:
  void SetUp() override {
    // Tests leave forced answers, an unread count and recorded requests behind on the dev site.
    // Without the reset, a status expected to say 0 unread could show the 3 set by a bell test. A
    // failed assertion here keeps the test body from running.
    const auto reset = reset_site();
    ASSERT_TRUE(reset) << reset.error();
  }

  // Opens a URL with the test's scripts (`options.scripts`) and then the bridge for `window`, and
  // waits until it has loaded.
  void open(const std::string& url, PageOptions options = {}, const std::string& window = "main") {
    options.url = url;
    // The bridge goes in last, so the test's scripts run before it. kPushManagerScript has to
    // define the global before the bridge can remove it, and kRealEnabledScript has to take the
    // engine's getter before the bridge puts its own in place.
    options.scripts.push_back(bridge(window));
    auto page = PageView::open(options);
    ASSERT_TRUE(page) << page.error();
    page_ = std::move(*page);
    ASSERT_TRUE(page_->wait_for_load(url)) << page_->uri();
  }

  // A failing script marks the test as failed and gives JSON null, so the caller carries on with a
  // value it can compare. A script that ends in undefined also compares equal to nullptr. The
  // script is cut to 200 bytes in the message because some tests pass in thousands of paths.
  json eval(const std::string& script) {
    auto value = page_->eval(script);
    EXPECT_TRUE(value) << script.substr(0, 200) << ": " << value.error();
    return value ? *value : json();
  }

  // For statements whose value is not wanted (and may be nothing JSON can hold).
  void run(const std::string& script) { eval(script + "\n;undefined"); }

  // Both values are dumped as JSON and so become JavaScript literals: a text record arrives as a
  // quoted string, and a missing action arrives as null, which stands for a plain click on the
  // notification.
  void activate(const json& record, const json& action = nullptr) {
    eval(native_call("activate", record.dump() + ", " + action.dump()));
  }

  // Takes a path from the root, with its query and fragment, and compares it as part of the full
  // address.
  bool wait_for_load(const std::string& path) { return page_->wait_for_load(site() + path); }

  // Returns once every earlier command call of the page, and every navigation it scheduled, has
  // reached the host: a marker call made after them arrives after them.
  void settle() {
    // A fresh number for every call, so a second settle() in the same test cannot be satisfied by
    // the marker of the first. It keeps counting when open() replaces the page.
    const auto marker = ++settled_;
    // Normally the marker is sent from a zero timeout, behind work the page has already queued.
    // Under the fake clock such a timer would not fire until the test advanced it, so there the
    // marker is sent at once.
    eval("(() => { const mark = () => __SHELL_IPC__.invoke('settled', " + std::to_string(marker) +
         "); if (window.__clock) mark(); else setTimeout(mark, 0); })()");
    ASSERT_TRUE(page_->wait_until([&] {
      return std::ranges::any_of(page_->commands(), [&](const CommandCall& call) {
        return call.command == "settled" && call.args == marker;
      });
    }));
  }

  // The status the page reported: the full records, or the bell fallback's.
  std::vector<json> status_calls(bool from_bell = false) const {
    // Both kinds of report use the same command and differ only in shape: the fallback sends
    // {"bell": n}, the site's own status a record without that key. Testing for the key keeps a
    // count from being taken for a full status.
    std::vector<json> args;
    for (const auto& call : page_->commands()) {
      if (call.command == "vesperia_status" && call.args.contains("bell") == from_bell)
        args.push_back(call.args);
    }
    return args;
  }

  std::vector<json> bell_reports() const { return status_calls(true); }

  // Events the dev site's pages posted, of one type.
  std::vector<json> events(const std::string& type) {
    // Asks the dev site anew on every call, which lets wait_for_events poll it. If the site cannot
    // be read, the test is marked as failed and the list is empty.
    const auto all = site_events();
    EXPECT_TRUE(all) << all.error();
    std::vector<json> found;
    if (all)
      for (const auto& event : *all)
        if (event.value("type", "") == type) found.push_back(event);
    return found;
  }

  // The count is a lower bound, so a surplus event does not show here. Tests that need an exact
  // number compare the size of events() afterwards.
  bool wait_for_events(const std::string& type, std::size_t count) {
    return page_->wait_until([&] { return events(type).size() >= count; });
  }

  // Requests for `path` that reached the dev site, in order.
  std::vector<SiteRequest> requests_for(const std::string& path) {
    // Keeps the site's order of arrival, which need not be the order in which the page sent the
    // requests. Tests that send several at once therefore sort what they find.
    const auto all = site_requests();
    EXPECT_TRUE(all) << all.error();
    std::vector<SiteRequest> found;
    if (all)
      std::ranges::copy_if(*all, std::back_inserter(found),
                           [&](const SiteRequest& r) { return r.path == path; });
    return found;
  }

  // Empty until open() or the test itself fills it; helpers that talk to the page need that done
  // first. Opening again replaces the page together with its recorded commands and navigations.
  std::unique_ptr<PageView> page_;
  int settled_ = 0;
};

// ---- kinds of page -----------------------------------------------------------------------------

// The globals a page ended up with.
constexpr const char* kGlobalsScript = R"js((() => {
  const describe = (name) => {
    const found = Object.getOwnPropertyDescriptor(window, name);
    if (!found) return null;
    return { writable: found.writable, enumerable: found.enumerable,
             configurable: found.configurable,
             frozen: typeof found.value === "object" && Object.isFrozen(found.value) };
  };
  return { desktop: describe("__VESPERIA_DESKTOP__"), site: describe("vesperiaDesktop"),
           start: describe("__VESPERIA_START__"), push: describe("PushManager"),
           gate: Object.getOwnPropertyDescriptor(MediaStreamTrack.prototype, "enabled").get.name };
})())js";

// What kGlobalsScript reads when the bridge has done nothing and kPushManagerScript has run.
// "frozen" is false for PushManager because the script looks only at objects and this value is a
// function. "get enabled" is the name of the engine's own getter, so a replaced getter would show
// up here.
const json kUntouched = {
    {"desktop", nullptr},
    {"site", nullptr},
    {"start", nullptr},
    {"push",
     {{"writable", true}, {"enumerable", false}, {"configurable", true}, {"frozen", false}}},
    {"gate", "get enabled"}};

TEST_F(Bridge, OnTheStartScreenOnlyTheStartPageIsPublished) {
  // While this request is left hanging, the start screen cannot learn that the site is up, so it
  // stays in place long enough to be examined. It has to be set before the page opens.
  ASSERT_TRUE(answer_site("/favicon.ico", {{"hang", true}}));
  PageOptions options;
  // This test does not use open(), which would add a bridge whose start path is "/". Here the
  // start path is the thing under test.
  options.scripts = {kPushManagerScript, bridge("main", "/mensajes?tab=solicitudes")};
  auto page = PageView::open(options);
  ASSERT_TRUE(page) << page.error();
  page_ = std::move(*page);
  ASSERT_TRUE(page_->wait_for_load(std::string(PageView::kAssetOrigin) + "/index.html"));

  auto expected = kUntouched;  // a plain global the page may change
  expected["start"] = {
      {"writable", true}, {"enumerable", true}, {"configurable", true}, {"frozen", false}};
  EXPECT_EQ(eval(kGlobalsScript), expected);
  // The bridge was given only a path; the page gets it as a full address on the site.
  EXPECT_EQ(eval("window.__VESPERIA_START__"), site() + "/mensajes?tab=solicitudes");

  // The start screen opens that page once the site answers.
  ASSERT_TRUE(answer_site("/favicon.ico", json::object()));
  // The site answers normally from here on, so the retry click finds it up and the start screen
  // moves on to the published address.
  eval("document.getElementById('retry').click()");
  EXPECT_TRUE(wait_for_load("/mensajes?tab=solicitudes")) << page_->uri();
}

TEST_F(Bridge, OutsideTheSiteNothingIsDefined) {
  PageOptions options;
  options.scripts = {kPushManagerScript};
  // For a site address ending in ":8080" this is ":8080", colon included, ready to follow another
  // host. Only the host differs from the site's, which is enough to make it another origin.
  const auto port = site().substr(site().rfind(':'));
  open("http://127.0.0.2" + port + "/ayuda", options);  // the same pages from a foreign origin
  EXPECT_EQ(eval(kGlobalsScript), kUntouched);
  // An empty list proves something only once earlier commands have had time to arrive. The marker
  // can be sent here because the command channel exists on foreign pages too; only the bridge's
  // globals are missing.
  settle();
  EXPECT_TRUE(bell_reports().empty());
}

TEST_F(Bridge, OnSitePagesTheGlobalsAreFixedFrozenAndDefinedOnce) {
  PageOptions options;
  // A second copy in the same document must change nothing.
  options.scripts = {kPushManagerScript, bridge()};
  // open() adds its own copy after the one in the options, so the bridge runs twice in this
  // document.
  open(site() + "/ayuda", options);

  const json fixed = {
      {"writable", false}, {"enumerable", false}, {"configurable", false}, {"frozen", true}};
  const auto globals = eval(kGlobalsScript);
  EXPECT_EQ(globals["desktop"], fixed);
  EXPECT_EQ(globals["site"], fixed);
  EXPECT_EQ(globals["start"], nullptr);
  EXPECT_EQ(globals["push"], nullptr);
  EXPECT_EQ(eval("typeof PushManager"), "undefined");

  // Neither can be replaced, deleted or changed.
  EXPECT_EQ(eval(R"js((() => {
    const before = [window.__VESPERIA_DESKTOP__, window.vesperiaDesktop];
    window.vesperiaDesktop = {}; window.__VESPERIA_DESKTOP__ = {};
    const deleted = [delete window.vesperiaDesktop, delete window.__VESPERIA_DESKTOP__];
    window.vesperiaDesktop.version = "9"; window.__VESPERIA_DESKTOP__.activate = null;
    return { deleted, same: before[0] === window.__VESPERIA_DESKTOP__ &&
                            before[1] === window.vesperiaDesktop,
             version: vesperiaDesktop.version,
             activate: typeof __VESPERIA_DESKTOP__.activate };
  })())js"),
            json({{"deleted", {false, false}},
                  {"same", true},
                  {"version", "0.1.1"},
                  {"activate", "function"}}));
  // The exact set of functions the app can call on a page. Adding or renaming one in the bridge
  // makes this fail until the list follows.
  EXPECT_EQ(eval("Object.keys(__VESPERIA_DESKTOP__).sort()"),
            json({"activate", "openNotifications", "pushToTalk", "pushToTalkKey", "setActivity"}));
  EXPECT_EQ(eval("[vesperiaDesktop.app, vesperiaDesktop.platform, vesperiaDesktop.activity]"),
            json({"VESPERIA Desktop", "linux", nullptr}));

  // One bridge, one bell fallback: its first report goes out once.
  settle();
  // Two working copies would have sent bell(0) twice, so the single report shows that the second
  // copy stopped before it started a fallback of its own.
  EXPECT_EQ(bell_reports(), std::vector<json>{bell(0)});
}

// ---- the site-path rule, twice -----------------------------------------------------------------

struct PathCase {
  std::string input;
  // The normalised path that both the page and the native rule must return, or nothing when both
  // must refuse the input.
  std::optional<std::string> expected;
};

// Counts repetitions of the text, not bytes: "é" takes two bytes in UTF-8, so 249 of them are 498
// bytes.
std::string repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// One table for both twins.
std::vector<PathCase> path_table() {
  // One slash and 498 letters make 499 bytes. The table adds one letter to reach the limit of 500
  // and two to pass it.
  const std::string near_limit = "/" + std::string(498, 'x');
  // The limit applies to the input, not to the normalised result: a slash and 249 "é" are 499
  // bytes and pass, although percent-encoding turns them into 1 + 249 * 6 = 1495 characters. With
  // 250 "é" the input is 501 bytes and is refused.
  return {
      {"/noches/12", "/noches/12"},
      {"/noches/12?x=1#arriba", "/noches/12?x=1#arriba"},
      {"/", "/"},
      {"", std::nullopt},
      {"noches/12", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"/\\evil.example/x", std::nullopt},
      {"/noches/12 ", std::nullopt},
      {"/noches\t/12", std::nullopt},
      {"/noches/\x7f", std::nullopt},
      {near_limit + "y", near_limit + "y"},  // 500 characters
      {near_limit + "yz", std::nullopt},     // 501
      {"/a/../b/./c", "/b/c"},
      {"/%2e%2E/x", "/x"},
      {"/.//evil.example", std::nullopt},  // normalises to a path beginning with "//"
      {"/a\\b", "/a/b"},
      {"/a?", "/a?"},
      {"/a#", "/a#"},
      {"/ñ?q=é#ü", "/%C3%B1?q=%C3%A9#%C3%BC"},
      {"/a?'`\"<>#'`\"<>", "/a?%27`%22%3C%3E#'%60%22%3C%3E"},
      // The limit counts UTF-8 bytes on both sides: 499 bytes pass, 500 characters of 999 do not.
      {"/" + repeat("é", 249), "/" + repeat("%C3%A9", 249)},
      {"/" + repeat("é", 250), std::nullopt},
      {"/" + repeat("é", 499), std::nullopt},
  };
}

// Random mixes of what makes paths hard, a few thousand, the same on every run.
std::vector<std::string> path_corpus() {
  // The slash, "?" and "#" are listed more than once so that they are drawn more often, since they
  // decide where path, query and fragment begin. Dot segments in plain and encoded form,
  // backslashes and host names are there to build paths that could normalise into another site's
  // address.
  static const std::vector<std::string> pieces = {
      "/",         "/",         "/",      "\\",     ".",   "..",  "./",
      "../",       "%",         "%2e",    "%2E",    "%2f", "%5C", "%00",
      "%zz",       "%e9",       "?",      "?",      "#",   "#",   "&",
      "=",         "a",         "Z",      "0",      "-",   "_",   "~",
      "@",         ":",         ";",      "'",      "\"",  "<",   ">",
      "`",         "{",         "}",      "^",      "|",   "[",   "]",
      "+",         ",",         "$",      "*",      " ",   "\t",  "\n",
      "\r",        "\x01",      "\x1f",   "\x7f",   "é",   "ñ",   "中文",
      "😀",         "\u2028",    "\u00a0", "\ufeff", "İ",   "ß",   "www.example.com",
      "localhost", "127.0.0.1", ":8080",  "//",     "\\\\"};
  // The seed fixes the generator's numbers. How uniform_int_distribution maps them is left to the
  // standard library, so a different library may build a different corpus, though still the same
  // one on each of its runs.
  std::mt19937 random(20240611);
  // Draws from 0 to size - 1, both included. The size must be at least 1, because 0 - 1 would wrap
  // round to the largest value.
  const auto pick = [&](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  std::vector<std::string> corpus;
  for (int i = 0; i < 3000; ++i) {
    // About one path in ten starts without a slash of its own, to keep the refusal of relative
    // paths in the mix. Up to 19 pieces follow.
    std::string path = pick(10) == 0 ? "" : "/";
    for (std::size_t n = pick(20); n > 0; --n) path += pieces[pick(pieces.size())];
    if (i % 25 == 0) {  // around the length limit, in ASCII or in two-byte characters
      const std::string filler = pick(2) == 0 ? "x" : "é";
      // Gives 490 to 509 units. In ASCII that falls on both sides of the 500-byte limit; in "é" it
      // is at least 980 bytes but still near 500 characters, so a twin that counted characters
      // instead of bytes would disagree with the other.
      const std::size_t units = 490 + pick(20);
      for (std::size_t added = 0; added < units; ++added) path += filler;
    }
    corpus.push_back(std::move(path));
  }
  return corpus;
}

// Long paths, cut for the failure message.
std::string shortened(const std::string& text) {
  if (text.size() <= 100) return text;
  // If byte 100 lies inside a UTF-8 character, the cut moves back to where that character starts.
  // With a two-byte "é" at bytes 99 and 100, the text is cut at 99 and the whole letter is
  // dropped, so the message stays valid UTF-8.
  std::size_t cut = 100;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "… (" + std::to_string(text.size()) + " bytes)";
}

// A refusal prints as bare null, while a path is dumped as JSON with quotes. That keeps the two
// apart and makes control characters visible as escapes.
std::string shown(const std::optional<std::string>& path) {
  return path ? shortened(json(*path).dump()) : "null";
}

std::optional<std::string> from_json(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

TEST_F(Bridge, SamePathAgreesWithTheNativeRule) {
  open(site() + "/ayuda");
  // Needs the page to be open with its bridge, as the function is taken by running the source a
  // second time.
  ASSERT_EQ(eval(take_bridge_function("samePath")), true);
  const auto site_url = site_base();

  const auto table = path_table();
  // The table's inputs come first, so results[i] belongs to table[i] below table.size(), and from
  // there on to the corpus. One script handles the whole list, which spares a round trip to the
  // page for every path.
  std::vector<std::string> inputs;
  for (const auto& c : table) inputs.push_back(c.input);
  const auto corpus = path_corpus();
  inputs.insert(inputs.end(), corpus.begin(), corpus.end());
  const auto results = eval("(" + json(inputs).dump() + ").map((value) => __samePath(value))");
  // Guards the indexing below: a failed script gives JSON null, whose size is 0.
  ASSERT_EQ(results.size(), inputs.size());

  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto page = from_json(results[i]);
    const auto native = links::same_path(table[i].input, site_url);
    if (page == table[i].expected && native == table[i].expected) continue;
    ADD_FAILURE() << "input " << shortened(json(table[i].input).dump())
                  << "\n  expected: " << shown(table[i].expected) << "\n  page:     " << shown(page)
                  << "\n  native:   " << shown(native);
  }
  int differences = 0;
  // The corpus has no expected values. What is tested here is only that the page and the native
  // rule give the same answer, be it a path or a refusal.
  for (std::size_t i = table.size(); i < inputs.size(); ++i) {
    const auto native = links::same_path(inputs[i], site_url);
    if (native == from_json(results[i])) continue;
    // Prints the first ten differences and counts the rest, so one broken rule does not bury the
    // log under thousands of paths.
    if (++differences <= 10) {
      ADD_FAILURE() << "input " << shortened(json(inputs[i]).dump())
                    << "\n  page:   " << shown(from_json(results[i]))
                    << "\n  native: " << shown(native);
    }
  }
  EXPECT_EQ(differences, 0);
  // Values that are not text never name a page.
  EXPECT_EQ(eval("[null, 12, ['/a'], { toString: () => '/a' }].map((v) => __samePath(v))"),
            json({nullptr, nullptr, nullptr, nullptr}));
}

// ---- notification clicks: other records --------------------------------------------------------

TEST_F(Bridge, OtherRecordsOpenTheirSitePathOrTheStartPage) {
  struct Case {
    json record;
    json action;
    std::string lands_on;
  };
  const Case cases[] = {
      {{{"kind", "message"}, {"href", "/noches/12?desde=aviso#chat"}},
       nullptr,
       "/noches/12?desde=aviso#chat"},
      {{{"kind", "message"}, {"href", "//evil.example/noches/12"}}, nullptr, "/inicio"},
      {{{"kind", "live"}, {"href", "https://evil.example/"}}, nullptr, "/inicio"},
      {{{"kind", "message"}}, nullptr, "/inicio"},
      // A friend request whose link names no user is an ordinary record.
      {{{"kind", "friend_request"}, {"href", "/ab"}}, "accept", "/ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    open(site() + "/ayuda");
    activate(c.record, c.action);
    EXPECT_TRUE(wait_for_load(c.lands_on)) << page_->uri();
  }
  // The site's requests add up over the loop, so this covers every case above, including the
  // "accept" on a link that names no user.
  EXPECT_TRUE(requests_for("/api/friends/respond").empty());

  // A link to the page already shown does not load it again.
  open(site() + "/noches/12");
  // Neither of these two clicks may navigate. The first names the page already shown; the second
  // is plain text, which is not treated like a record without a link and so does not lead to
  // "/inicio".
  activate({{"kind", "message"}, {"href", "/noches/12"}});
  activate("not a record");
  settle();
  // Only the navigation made by open() is left; settle() has made sure that a further one would
  // have been recorded by now.
  EXPECT_EQ(page_->navigations(), std::vector<std::string>{site() + "/noches/12"});
}

// ---- calls -------------------------------------------------------------------------------------

json call(const std::string& href) {
  // The record's own id, "c1", is not the call's id. The bridge takes that from the link, as the
  // decline test shows by finding kCallId in the posted body.
  return {{"kind", "call"}, {"href", href}, {"id", "c1"}, {"title", "Llamada"}};
}

TEST_F(Bridge, DecliningACallPostsItsIdAndOpensNothing) {
  open(site() + "/ayuda");
  activate(call(kCallHref + "&desde=aviso"), "decline");
  // Sent after the valid one and before settle(), so that the check for exactly one request also
  // covers this link.
  activate(call("//evil.example" + kCallHref), "decline");  // no site path: no call id
  ASSERT_TRUE(page_->wait_until([&] { return !requests_for("/api/calls/decline").empty(); }));
  settle();

  const auto declines = requests_for("/api/calls/decline");
  ASSERT_EQ(declines.size(), 1u);
  EXPECT_EQ(declines[0].method, "POST");
  EXPECT_EQ(json::parse(declines[0].body), json({{"call", kCallId}}));
  EXPECT_EQ(page_->navigations(), std::vector<std::string>{site() + "/ayuda"});
  EXPECT_TRUE(events("call-message").empty());
}

TEST_F(Bridge, ADecliningFailureIsIgnored) {
  // The connection is dropped without an answer, so the page's request fails as a network error
  // and not with an HTTP status.
  ASSERT_TRUE(answer_site("/api/calls/decline", {{"drop", true}}));
  open(site() + "/ayuda");
  // Has to be in place before the click, since the event is not repeated for listeners added
  // later.
  eval("window.__unhandled = 0; addEventListener('unhandledrejection', () => __unhandled++)");
  activate(call(kCallHref), "decline");
  ASSERT_TRUE(page_->wait_until([&] { return !requests_for("/api/calls/decline").empty(); }));
  settle();
  EXPECT_EQ(eval("__unhandled"), 0);
  EXPECT_EQ(page_->navigations(), std::vector<std::string>{site() + "/ayuda"});
}

TEST_F(Bridge, ACallLinkWithoutAFullIdJustOpens) {
  open(site() + "/ayuda");
  const std::string short_id = std::string(kCallId).substr(1);  // 35 characters
  activate(call("/llamadas?llamada=" + short_id), "accept");
  // The link opens as it stands: without a full id, "accept" adds no "&aceptar=1" and the site's
  // call layer is not asked.
  EXPECT_TRUE(wait_for_load("/llamadas?llamada=" + short_id)) << page_->uri();
  EXPECT_TRUE(events("call-message").empty());
}

struct CallCase {
  const char* name;
  json action;
  const char* message_action;  // what the site's call layer is asked to do
  // The same page is expected on both routes, whether the site's call layer opens it or the bridge
  // does.
  std::string lands_on;
};

// GoogleTest finds this through the type's namespace and shows the case's name in its output;
// without it, it would print the bytes of the struct.
void PrintTo(const CallCase& c, std::ostream* out) {
  *out << c.name;
}

class BridgeCall : public Bridge, public testing::WithParamInterface<CallCase> {};

TEST_P(BridgeCall, GoesThroughTheServiceWorkerContainer) {
  const auto& c = GetParam();
  open(site() + "/ayuda");
  activate(call(kCallHref), c.action);
  ASSERT_TRUE(wait_for_events("call-message", 1));
  const auto message = events("call-message")[0];
  EXPECT_EQ(message["href"], kCallHref);
  EXPECT_EQ(message["action"], c.message_action);
  // The site's call layer opens the page, the bridge does not.
  EXPECT_TRUE(wait_for_load(c.lands_on)) << page_->uri();
  // The second entry comes from the site's call layer. Had the bridge opened the page as well,
  // there would be a third.
  EXPECT_EQ(page_->navigations(),
            (std::vector<std::string>{site() + "/ayuda", site() + c.lands_on}));
}

TEST_P(BridgeCall, WithoutAServiceWorkerContainerOpensTheCallPage) {
  const auto& c = GetParam();
  open(site() + "/ayuda");
  // The property is defined on the prototype, so it has to be deleted there and not on navigator.
  // Reading it afterwards gives undefined, which arrives as null and confirms that the container
  // is gone.
  ASSERT_EQ(eval("delete Navigator.prototype.serviceWorker; navigator.serviceWorker"), nullptr);
  activate(call(kCallHref), c.action);
  EXPECT_TRUE(wait_for_load(c.lands_on)) << page_->uri();
  EXPECT_TRUE(events("call-message").empty());
}

INSTANTIATE_TEST_SUITE_P(, BridgeCall,
                         testing::Values(CallCase{"Accept", "accept", "accept",
                                                  kCallHref + "&aceptar=1"},
                                         CallCase{"PlainClick", nullptr, "open", kCallHref}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- friend requests ---------------------------------------------------------------------------

json friend_request(const std::string& user, json id = 12) {
  // The user is named only by the link; the bridge reads "camila.soto" out of "/camila.soto" and
  // sends it as from_user. The default id of 12 is the request_id that AnswersAndWhatFollows
  // expects in the posted body.
  return {{"kind", "friend_request"}, {"href", "/" + user}, {"id", std::move(id)}};
}

TEST_F(Bridge, AnAcceptedFriendRequestAnnouncesTheNewFriend) {
  open(site() + "/mensajes");
  activate(friend_request("camila.soto"), "accept");
  // Waits for the first announcement before sending the second request, so that index 0 is surely
  // Camila's and index 1 the unknown user's.
  ASSERT_TRUE(page_->wait_until([&] { return page_->notifications().size() == 1; }));
  activate(friend_request("nadie_conocido"), "accept");  // the site names only those it knows
  ASSERT_TRUE(page_->wait_until([&] { return page_->notifications().size() == 2; }));

  const auto shown = page_->notifications();
  EXPECT_EQ(shown[0].title, "Ahora sois amigos");
  EXPECT_EQ(shown[0].body, "Ya puedes escribir a Camila Soto en VESPERIA.");
  EXPECT_EQ(shown[1].title, "Ahora sois amigos");
  EXPECT_EQ(shown[1].body, "Ya puedes escribir a @nadie_conocido en VESPERIA.");
  ASSERT_TRUE(wait_for_events("friends-changed", 2));
  EXPECT_EQ(events("friends-changed")[0]["page"], "/mensajes");

  page_->click_notification(0);
  EXPECT_TRUE(wait_for_load("/camila.soto")) << page_->uri();
}

TEST_F(Bridge, TheRequestIdIsSentOnlyWhenItIsASafeInteger) {
  open(site() + "/mensajes");
  // 9007199254740992 is 2 to the power of 53, one more than Number.MAX_SAFE_INTEGER. Of these six
  // values only 12 and -3 are sent on; the text "12", the fraction, null and the oversized number
  // leave the field out, but the answer is still posted.
  const std::vector<json> ids = {12, -3, "12", 9007199254740992.0, 1.5, nullptr};
  for (const auto& id : ids) activate(friend_request("camila.soto", id), "decline");
  ASSERT_TRUE(page_->wait_until([&] { return requests_for("/api/friends/respond").size() == 6; }));
  std::vector<json> sent_ids;
  for (const auto& request : requests_for("/api/friends/respond")) {
    const auto body = json::parse(request.body);
    EXPECT_EQ(body["from_user"], "camila.soto");
    EXPECT_EQ(body["action"], "decline");
    sent_ids.push_back(body.contains("request_id") ? body["request_id"] : json("absent"));
  }
  // Sent one after another, the answers may come back in any order.
  std::ranges::sort(sent_ids);
  // JSON values sort by type first, numbers before text, so the two ids come ahead of the four
  // "absent" marks.
  EXPECT_EQ(sent_ids, (std::vector<json>{-3, 12, "absent", "absent", "absent", "absent"}));
}

struct FriendCase {
  const char* name;
  json answer;  // how the dev site answers /api/friends/respond
  json action;
  bool posted;
  bool friends_changed;
  // Also decides which branch the test takes: a page that leaves is checked by its address, one
  // that stays by what it does next.
  std::optional<std::string> lands_on;  // none: stays
};

void PrintTo(const FriendCase& c, std::ostream* out) {
  *out << c.name;
}

class BridgeFriendRequest : public Bridge, public testing::WithParamInterface<FriendCase> {};

TEST_P(BridgeFriendRequest, AnswersAndWhatFollows) {
  const auto& c = GetParam();
  ASSERT_TRUE(answer_site("/api/friends/respond", c.answer));
  open(site() + "/ayuda");
  activate(friend_request("andrespardo"), c.action);

  if (c.lands_on) {
    EXPECT_TRUE(wait_for_load(*c.lands_on)) << page_->uri();
  } else {
    // In the cases that stay, this event comes after the site's answer has been handled, so a
    // notification can be ruled out only from here on.
    ASSERT_TRUE(wait_for_events("friends-changed", 1));
    EXPECT_TRUE(page_->notifications().empty());
    // A later accept that the site takes is announced; nothing before it was.
    ASSERT_TRUE(answer_site("/api/friends/respond", json::object()));
    activate(friend_request("camila.soto"), "accept");
    ASSERT_TRUE(page_->wait_until([&] { return !page_->notifications().empty(); }));
    settle();
    ASSERT_EQ(page_->notifications().size(), 1u);
    EXPECT_EQ(page_->notifications()[0].body, "Ya puedes escribir a Camila Soto en VESPERIA.");
    EXPECT_EQ(page_->navigations(), std::vector<std::string>{site() + "/ayuda"});
    ASSERT_TRUE(wait_for_events("friends-changed", 2));
  }
  const auto posts = requests_for("/api/friends/respond");
  ASSERT_EQ(posts.empty(), !c.posted);
  if (c.posted) {
    // The first request is the one under test. When the page stayed, the later accept for Camila
    // follows it in the list.
    EXPECT_EQ(json::parse(posts[0].body),
              json({{"request_id", 12}, {"from_user", "andrespardo"}, {"action", c.action}}));
  }
  // Plus the later accept's, when the page stayed.
  const std::size_t friends_changed = (c.friends_changed ? 1 : 0) + (c.lands_on ? 0 : 1);
  // For AlreadyAnswered this is 1 + 1 = 2 and for ServerError 0 + 0 = 0. The comparison is exact,
  // so a surplus event fails the test even though the waits above would let it pass.
  EXPECT_EQ(events("friends-changed").size(), friends_changed);
}

const std::string kRequests = "/mensajes?tab=solicitudes";

// A 409 counts as answered: the page stays and friends-changed goes out, but no new friend is
// announced. A 500 or a dropped connection leads to the requests page so the user can try again
// there. Without an action, or with an unknown one, nothing is posted and the same page opens.
INSTANTIATE_TEST_SUITE_P(
    , BridgeFriendRequest,
    testing::Values(
        FriendCase{"AlreadyAnswered", {{"status", 409}}, "accept", true, true, std::nullopt},
        FriendCase{"Declined", json::object(), "decline", true, true, std::nullopt},
        FriendCase{"ServerError", {{"status", 500}}, "accept", true, false, kRequests},
        FriendCase{"NetworkFailure", {{"drop", true}}, "accept", true, false, kRequests},
        FriendCase{"PlainClick", json::object(), nullptr, false, false, kRequests},
        FriendCase{"UnknownAction", json::object(), "block", false, false, kRequests}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- the microphone gate -----------------------------------------------------------------------

// On the call page, which takes the mock microphone at once and shows whether its track carries
// sound, measured on what the track delivers.
class MicrophoneGate : public Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    PageOptions options;
    options.scripts = {kRealEnabledScript};
    open(site() + kCallHref + "&aceptar=1", options);
    ASSERT_TRUE(page_->wait_for("window.callTrack !== undefined"));
    // Push-to-talk starts off, so the track must carry sound before a test begins. Otherwise a
    // later wait for silence could succeed without the gate having done anything.
    ASSERT_TRUE(wait_for_sound(true));
  }

  bool wait_for_sound(bool on) {
    return page_->wait_for(std::string("document.getElementById('sound').dataset.sound === '") +
                           (on ? "on" : "off") + "'");
  }
  void push_to_talk(bool on) { eval(native_call("pushToTalk", on ? "true" : "false")); }
  void key(bool held) { eval(native_call("pushToTalkKey", held ? "true" : "false")); }
  // [what the page reads, what the track really is]
  json state(const std::string& track = "callTrack") {
    // The first value goes through the getter the page sees, the second through the engine's
    // getter saved by kRealEnabledScript. They differ when the page wants the microphone on but
    // the gate holds it shut, which gives [true, false].
    return eval("[" + track + ".enabled, __realEnabled(" + track + ")]");
  }
};

TEST_F(MicrophoneGate, WithPushToTalkOnOnlyTheKeyLetsSoundThrough) {
  push_to_talk(true);
  EXPECT_TRUE(wait_for_sound(false));
  // The page's write is accepted and read back as its wish, but it does not open the gate. The
  // track is really on when the wish is true and push-to-talk is either off or has its key held.
  EXPECT_EQ(eval("callTrack.enabled = true; callTrack.enabled"), true);
  EXPECT_EQ(state(), json({true, false}));

  key(true);
  EXPECT_TRUE(wait_for_sound(true));
  EXPECT_EQ(state(), json({true, true}));
  key(false);
  EXPECT_TRUE(wait_for_sound(false));
  EXPECT_EQ(state(), json({true, false}));
}

TEST_F(MicrophoneGate, ThePagesOwnMuteHoldsWhileTheKeyIsHeld) {
  push_to_talk(true);
  key(true);
  EXPECT_TRUE(wait_for_sound(true));

  eval("document.getElementById('mute').click()");
  EXPECT_TRUE(wait_for_sound(false));
  EXPECT_EQ(eval("document.getElementById('mic').textContent"), "Micrófono silenciado");
  // Releasing and pressing the key again moves only the gate. The page's wish is still false, so
  // the mute survives.
  key(false);
  key(true);
  EXPECT_EQ(state(), json({false, false}));

  eval("document.getElementById('mute').click()");
  EXPECT_TRUE(wait_for_sound(true));
  EXPECT_EQ(state(), json({true, true}));
}

TEST_F(MicrophoneGate, TurningPushToTalkOnForgetsAHeldKey) {
  push_to_talk(true);
  key(true);
  EXPECT_TRUE(wait_for_sound(true));
  // Switching on what is already on, with no release in between, still clears the held key, so the
  // microphone stays shut until the next press.
  push_to_talk(true);
  EXPECT_TRUE(wait_for_sound(false));
  EXPECT_EQ(state(), json({true, false}));
}

TEST_F(MicrophoneGate, TheKeyDoesNothingWhilePushToTalkIsOff) {
  // With push-to-talk off, neither the press nor the release may touch the track; a release that
  // shut the gate here would silence an ordinary call.
  key(true);
  key(false);
  EXPECT_EQ(state(), json({true, true}));
  push_to_talk(false);
  EXPECT_EQ(state(), json({true, true}));
  EXPECT_TRUE(wait_for_sound(true));
}

TEST_F(MicrophoneGate, ACopyFollowsItsSourcesWishThenItsOwn) {
  push_to_talk(true);
  run("window.copy = callTrack.clone()");
  // The copy starts with its source's wish, true, and is gated like it, so a clone is no way round
  // push-to-talk.
  EXPECT_EQ(state("copy"), json({true, false}));
  key(true);
  EXPECT_EQ(state("copy"), json({true, true}));

  // The key is still held, so the page's wish alone decides. The new copy takes over false, while
  // the one made earlier keeps its own true.
  run("callTrack.enabled = false; window.mutedCopy = callTrack.clone()");
  EXPECT_EQ(state("mutedCopy"), json({false, false}));
  EXPECT_EQ(state("copy"), json({true, true}));
  eval("mutedCopy.enabled = true");
  EXPECT_EQ(state("mutedCopy"), json({true, true}));
  EXPECT_EQ(state(), json({false, false}));
}

TEST_F(MicrophoneGate, CamerasAreLeftAlone) {
  push_to_talk(true);
  // The script's value is a promise, which JSON cannot hold, hence run(); the track is awaited
  // through the variable it sets.
  run("navigator.mediaDevices.getUserMedia({ video: true }).then((s) => "
      "window.camera = s.getVideoTracks()[0])");
  ASSERT_TRUE(page_->wait_for("window.camera !== undefined"));
  // Push-to-talk is on and no key is held, so a microphone would read [true, false] at this point.
  EXPECT_EQ(state("camera"), json({true, true}));
  eval("camera.enabled = false");
  EXPECT_EQ(state("camera"), json({false, false}));
}

// ---- the bell fallback -------------------------------------------------------------------------

class BellFallback : public Bridge {
 protected:
  void open_with_unread(int unread, const std::string& window = "main") {
    const auto set =
        e2e::http_post_json(site() + "/__dev/viewer", json({{"unread", unread}}).dump());
    ASSERT_EQ(set.status, 200) << set.error << set.body;
    PageOptions options;
    // Timers move only when the test calls advance(), which makes the fallback's 300 ms delay
    // exact to the millisecond. The unread count is posted before the page opens, so the bell
    // already shows it when the bridge starts.
    options.fake_clock = true;
    open(site() + "/ayuda", options, window);
  }
  void set_label(const std::string& label) {
    eval("document.getElementById('bell').setAttribute('aria-label', " + json(label).dump() + ")");
  }
  void advance(int ms) { eval("__clock.advance(" + std::to_string(ms) + ")"); }
  // Settles first, so that a report already on its way is counted and a missing one is really
  // missing.
  std::vector<json> bells() {
    settle();
    return bell_reports();
  }
};

TEST_F(BellFallback, ReportsTheCountFirstThenEachChangeOnceItSettles) {
  open_with_unread(3);
  // The clock has not been advanced, so the first report does not wait for the delay.
  EXPECT_EQ(bells(), std::vector<json>{bell(3)});

  // A burst of changes: one report, 300 ms after the first.
  set_label("Notificaciones, 5 sin leer");
  // The first change starts a 300 ms timer and the second, at 100 ms, does not restart it: 200 ms
  // are left. At 100 + 199 = 299 ms nothing has gone out, and one more millisecond sends the count
  // as it is then, 7 and not 5.
  advance(100);
  set_label("Notificaciones, 7 sin leer");
  eval("document.querySelector('#bell .badge').textContent = '7'");
  // The site's own long timers (realtime heartbeats) may be pending too.
  EXPECT_EQ(eval("__clock.pending().filter((delay) => delay < 1000)"), json({200}));
  advance(199);
  EXPECT_EQ(bells(), std::vector<json>{bell(3)});
  advance(1);
  EXPECT_EQ(bells(), (std::vector<json>{bell(3), bell(7)}));

  // The same count again is not reported; a label without a count is 0.
  set_label("Notificaciones: 7 sin leer");
  advance(300);
  EXPECT_EQ(bells().size(), 2u);
  set_label("Notificaciones");
  advance(300);
  EXPECT_EQ(bells(), (std::vector<json>{bell(3), bell(7), bell(0)}));
  // The count is the digits right before " sin leer".
  set_label("Notificaciones (2024), 12 sin leer");
  advance(300);
  EXPECT_EQ(bells().back(), bell(12));
}

TEST_F(BellFallback, TheFirstReportGoesOutEvenForNothingUnread) {
  open_with_unread(0);
  // The first report does not depend on a change, so a count of 0 is sent too.
  EXPECT_EQ(bells(), std::vector<json>{bell(0)});
}

TEST_F(BellFallback, APopUpNeverReports) {
  open_with_unread(4, "popup-2");
  set_label("Notificaciones, 9 sin leer");
  // Far beyond the 300 ms delay, so a report that was merely late would have gone out by now.
  advance(1000);
  EXPECT_TRUE(bells().empty());
  // The site's own status still goes through.
  EXPECT_EQ(status_calls().size(), 1u);
}

// ---- status, activity, the inbox button --------------------------------------------------------

TEST_F(Bridge, TheSitesStatusReachesTheAppOnLoadAndOnChange) {
  open(site() + "/ayuda");
  ASSERT_TRUE(page_->wait_until([&] { return status_calls().size() >= 1; }));
  EXPECT_EQ(status_calls()[0], json({{"lunas", 1840},
                                     {"plus", true},
                                     {"unread", 0},
                                     {"signedIn", true},
                                     {"shareActivity", false}}));
  const auto& call = page_->commands()[0];
  EXPECT_EQ(call.frame_uri, site() + "/ayuda");
  EXPECT_TRUE(call.main_frame);

  eval("document.getElementById('session').click()");  // signs out
  ASSERT_TRUE(page_->wait_until([&] { return status_calls().size() >= 2; }));
  EXPECT_EQ(status_calls()[1], json({{"lunas", nullptr},
                                     {"plus", false},
                                     {"unread", 0},
                                     {"signedIn", false},
                                     {"shareActivity", false}}));
}

TEST_F(Bridge, SetStatusTakesOnlyValuesOfTheRightType) {
  open(site() + "/ayuda");
  // Lets the site's own status call arrive first, so that the count below marks where this test's
  // calls begin.
  settle();
  const auto before = status_calls().size();
  struct Case {
    const char* given;
    json sent;
  };
  // A field of the wrong type falls back by itself: null for lunas, 0 for unread, false for the
  // rest, without spoiling its neighbours. Numbers must be finite, but they are not held to a
  // range or to whole values, so 12.5 and -3 pass. Unknown fields such as x are dropped.
  const Case cases[] = {
      {"undefined",
       {{"lunas", nullptr},
        {"plus", false},
        {"unread", 0},
        {"signedIn", false},
        {"shareActivity", false}}},
      {"'signedIn'",
       {{"lunas", nullptr},
        {"plus", false},
        {"unread", 0},
        {"signedIn", false},
        {"shareActivity", false}}},
      {"{ lunas: 12.5, plus: true, unread: 7, signedIn: true, shareActivity: true, x: 1 }",
       {{"lunas", 12.5},
        {"plus", true},
        {"unread", 7},
        {"signedIn", true},
        {"shareActivity", true}}},
      {"{ lunas: '5', plus: 1, unread: Infinity, signedIn: 'true', shareActivity: {} }",
       {{"lunas", nullptr},
        {"plus", false},
        {"unread", 0},
        {"signedIn", false},
        {"shareActivity", false}}},
      {"{ lunas: NaN, unread: -3 }",
       {{"lunas", nullptr},
        {"plus", false},
        {"unread", -3},
        {"signedIn", false},
        {"shareActivity", false}}},
  };
  for (const auto& c : cases) run(std::string("vesperiaDesktop.setStatus(") + c.given + ")");
  settle();
  const auto calls = status_calls();
  ASSERT_EQ(calls.size(), before + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(calls[before + i], cases[i].sent) << cases[i].given;
  }
}

struct ChannelCase {
  const char* name;
  bool channel;
  bool refuse;
  bool accepted;
};

void PrintTo(const ChannelCase& c, std::ostream* out) {
  *out << c.name;
}

class BridgeChannel : public Bridge, public testing::WithParamInterface<ChannelCase> {};

TEST_P(BridgeChannel, SetStatusResolvesToWhetherTheAppTookItAndNeverRejects) {
  const auto& c = GetParam();
  PageOptions options;
  options.command_channel = c.channel;
  options.refuse_commands = c.refuse;
  open(site() + "/ayuda", options);
  // The second status throws while its field is being read, so it must give false whether or not
  // the app would have accepted it. A rejected promise would leave "rejected" in the results
  // instead.
  run(R"js(window.__results = [];
    const keep = (i, p) =>
      p.then((v) => { __results[i] = v; }, () => { __results[i] = "rejected"; });
    keep(0, vesperiaDesktop.setStatus({ lunas: 1 }));
    keep(1, vesperiaDesktop.setStatus({ get lunas() { throw new Error("no"); } }));)js");
  ASSERT_TRUE(page_->wait_for("__results[0] !== undefined && __results[1] !== undefined"));
  EXPECT_EQ(eval("__results"), json({c.accepted, false}));
}

INSTANTIATE_TEST_SUITE_P(, BridgeChannel,
                         testing::Values(ChannelCase{"Accepted", true, false, true},
                                         ChannelCase{"Refused", true, true, false},
                                         ChannelCase{"NoChannel", false, false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(Bridge, WithoutTheChannelCallsFailWithAClearErrorAndNothingIsThrown) {
  PageOptions options;
  options.command_channel = false;
  open(site() + "/ayuda", options);
  // invoke is taken out and called directly because setStatus turns a failure into false, which
  // would hide the error's text.
  ASSERT_EQ(eval(take_bridge_function("invoke")), true);
  run("__invoke('vesperia_status', {}).catch((e) => window.__error = e.message)");
  ASSERT_TRUE(page_->wait_for("window.__error !== undefined"));
  EXPECT_EQ(eval("__error"), "VESPERIA: IPC not available");
}

TEST_F(Bridge, SetActivityTellsThePageOfEachNewGame) {
  open(site() + "/ayuda");
  const std::string long_name(80, 'j');
  // Seven values make four events. The second Hades differs only in an extra field and is not
  // news; the long name, null and Celeste each are. The empty name and the number 5 count as no
  // game, which the null before them has already reported.
  for (const auto& value : {json({{"name", "Hades"}}), json({{"name", "Hades"}, {"id", 1}}),
                            json({{"name", long_name}}), json(nullptr), json({{"name", ""}}),
                            json({{"name", 5}}), json({{"name", "Celeste"}})}) {
    eval(native_call("setActivity", value.dump()));
  }
  ASSERT_TRUE(wait_for_events("desktop-activity", 4));
  settle();
  std::vector<json> reported;
  for (const auto& event : events("desktop-activity")) reported.push_back(event["activity"]);
  // Posted one after another, the reports may arrive in any order.
  std::ranges::sort(reported);
  // In JSON order null comes before objects, and the names compare byte by byte: "C", "H", "j".
  // The name of 80 letters arrives cut to 60.
  EXPECT_EQ(reported, (std::vector<json>{nullptr,
                                         {{"name", "Celeste"}},
                                         {{"name", "Hades"}},
                                         {{"name", long_name.substr(0, 60)}}}));

  // A script that runs later reads the same, and cannot change it.
  EXPECT_EQ(eval(R"js((() => {
    "use strict";
    const seen = vesperiaDesktop.activity;
    const refused = (change) => { try { change(); return false; } catch { return true; } };
    return [seen, refused(() => { seen.name = "x"; }),
            refused(() => { vesperiaDesktop.activity = null; }), vesperiaDesktop.activity === seen];
  })())js"),
            json({{{"name", "Celeste"}}, true, true, true}));
  EXPECT_EQ(eval("document.getElementById('activity').textContent"), "Jugando a Celeste");
}

TEST_F(Bridge, TheInboxButtonOpensTheBellPanelOrTheMessages) {
  const auto set = e2e::http_post_json(site() + "/__dev/viewer", R"({"unread": 2})");
  ASSERT_EQ(set.status, 200);
  open(site() + "/ayuda");
  eval(native_call("openNotifications"));
  // Read straight after the call with no wait in between, so the panel has to open while the call
  // runs.
  EXPECT_EQ(eval("document.getElementById('bell-panel').hidden"), false);
  EXPECT_TRUE(page_->wait_until([&] { return !requests_for("/api/notifications/read").empty(); }));

  // A bell that is not on screen cannot be clicked: the messages page stands in.
  eval("document.getElementById('bell').style.display = 'none'");
  eval(native_call("openNotifications"));
  EXPECT_TRUE(wait_for_load("/mensajes")) << page_->uri();
}

// ---- the socket observer ---------------------------------------------------------------------

// As start-up installs it in the site view: of the text frames the page's sockets receive, only
// those that can carry a new notification row cross to the app.
TEST_F(Bridge, OnlyFramesThatCanCarryANewRowCrossToTheApp) {
  PageOptions options;
  options.scripts.push_back(std::string(vesperia::hooks::socket_observer_script()));
  open(site() + "/", options);
  // A socket of the test's own beats once and keeps what it receives.
  run(R"js(window.__frames = [];
    const socket = new WebSocket(location.origin.replace('http', 'ws') +
                                 '/realtime/v1/websocket?vsn=1.0.0');
    socket.addEventListener('message', (event) => window.__frames.push(event.data));
    socket.addEventListener('open', () => socket.send(JSON.stringify(
        { topic: 'phoenix', event: 'heartbeat', payload: {}, ref: 'beat-1' }))))js");
  // The answer to the heartbeat must have reached the page before the frames are checked;
  // otherwise its absence among those passed on would prove nothing.
  ASSERT_TRUE(page_->wait_for(R"(window.__frames.some((f) => f.includes('"beat-1"')))"));
  // The site's own socket follows new rows; one arrives.
  ASSERT_TRUE(page_->wait_until([&] {
    // Parsing without exceptions gives a discarded value for a bad body; it is not an object, so
    // the wait simply tries again.
    const auto state = json::parse(e2e::http_get(site() + "/__dev/realtime").body, nullptr, false);
    return state.is_object() && state.value("following", 0) >= 1;
  }));
  // Pushed only once the site's socket is following rows, as the wait above makes sure, so that
  // the row has somebody to go to.
  const auto pushed = e2e::http_post_json(site() + "/__dev/realtime/push",
                                          R"({"row":{"id":"row-that-crosses","kind":"dm"}})");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  const auto frames = [&] {
    std::vector<std::string> crossed;
    for (const auto& call : page_->commands()) {
      if (call.command == vesperia::hooks::kSocketFrameCommand)
        crossed.push_back(call.args.value("params", ""));
    }
    return crossed;
  };
  ASSERT_TRUE(page_->wait_until([&] {
    return std::ranges::any_of(
        frames(), [](const std::string& f) { return f.find("row-that-crosses") != f.npos; });
  }));
  // Gives frames sent after the row time to arrive too, so the loop judges everything the observer
  // let through.
  settle();
  for (const auto& frame : frames()) {
    EXPECT_NE(frame.find("postgres_changes"), std::string::npos) << frame;
    EXPECT_EQ(frame.find("beat-1"), std::string::npos) << frame;  // the heartbeat's answer
  }
}

}  // namespace
}  // namespace pages
