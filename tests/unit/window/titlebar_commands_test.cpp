// The page commands of the title bar and the site: the status the site reports, the state the
// title bar receives and the title bar's clicks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_shell.h"
#include "pages/links.h"
#include "services/activity.h"
#include "startup/lib.h"
#include "window/frame.h"
#include "window/page_values.h"

namespace {

using nlohmann::json;
using vesperia::frame::TitlebarState;
using namespace vesperia::page_values;

// Text is trimmed and then compared as a whole with "true" and "1", case included, so " true\n"
// passes while "True" and "1.0" do not. Numbers go by value, which makes -0.5 true. Arrays and
// objects are false even when they hold something.
TEST(PageValues, TruthyAcceptsOnlyTrueNonZeroAndTheTwoTexts) {
  const std::pair<json, bool> cases[] = {
      {true, true},
      {false, false},
      {1, true},
      {-0.5, true},
      {0, false},
      {0.0, false},
      {"1", true},
      {" true\n", true},
      {"True", false},
      {"yes", false},
      {"0", false},
      {"", false},
      {"1.0", false},
      {nullptr, false},
      {json::array({1}), false},
      {json::object({{"a", 1}}), false},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(truthy(value), expected) << value.dump();
  }
}

// Numbers and numeric texts follow the same rules: the fraction is cut off, a negative gives 0 and
// anything above the bound gives the bound, so 7.9 becomes 7 and 5000 under 999 becomes 999. Once
// trimmed, a text must be a number from end to end: "1e3" is 1000, whereas "12abc", "0x10" and
// "+-5" give 0. Infinity gives 0 too, not the bound.
TEST(PageValues, ClampedCountParsesBoundsAndRoundsDown) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::tuple<json, std::uint64_t, std::uint64_t> cases[] = {
      {7.9, 999, 7},
      {"7", 999, 7},
      {" 1234.9 ", 1'000'000'000'000, 1234},
      {"1e3", 999'999, 1000},
      {"+12", 999, 12},
      {-3, 999, 0},
      {"-3", 999, 0},
      {5000, 999, 999},
      {100000, 999, 999},
      {1e13, 1'000'000'000'000, 1'000'000'000'000},
      {std::numeric_limits<std::uint64_t>::max(), 999, 999},
      {inf, 999, 0},
      {"inf", 999, 0},
      {"nan", 999, 0},
      {"12abc", 999, 0},
      {"+-5", 999, 0},
      {"0x10", 999, 0},
      {"", 999, 0},
      {true, 999, 0},
      {nullptr, 999, 0},
      {json::array({5}), 999, 0},
  };
  for (const auto& [value, bound, expected] : cases) {
    EXPECT_EQ(clamped_count(value, bound), expected) << value.dump();
  }
  // NaN is neither below zero nor above the bound, so comparisons alone would let it reach the
  // integer conversion, which is undefined for it in C++.
  EXPECT_EQ(clamped_count(json(std::nan("")), 999), 0u);
}

// A main window with its two web views, the site on a page of the site.
struct Main {
  fake::FakeApp app;
  std::shared_ptr<fake::FakeWindow> window;
  // titlebar stays null when Main is built with false, so such a test must not read it.
  std::shared_ptr<fake::FakeWebView> titlebar, site;

  explicit Main(bool with_titlebar = true) {
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    vesperia::frame::connect(app, vesperia::window_hooks());
    // The sharing switch's state, its watcher not started: no process is ever scanned.
    app.states().manage(std::make_shared<vesperia::activity::Activity>(
        [] { return std::vector<vesperia::games::RunningGame>{}; }));
    window = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    if (with_titlebar) {
      (void)window->add_webview(fake::view_config("titlebar"), {});
      titlebar = window->view("titlebar");
    }
    auto site_config = fake::view_config("site");
    site_config.url = vesperia::links::site_url("/inicio");
    (void)window->add_webview(site_config, {});
    site = window->view("site");
    // Needs the Activity state managed above. Sharing starts off, so a test that later finds it on
    // knows that its own call did it.
    vesperia::activity::set_sharing(app, false);
  }

  // Sends a command the way a page would: webview and from name the sending view and its window.
  // The defaults stand for the site in the main window, so title bar commands have to pass
  // "titlebar".
  shell::Result<nlohmann::ordered_json> call(const std::string& command, json args,
                                             const std::string& webview = "site",
                                             const std::string& from = "main") {
    return vesperia::frame::on_command(app, {command, std::move(args), webview, from});
  }
  TitlebarState state() { return vesperia::frame::snapshot(app); }
};

TEST(VesperiaStatus, StoresTheUsersStateAndTheShareWish) {
  struct Case {
    const char* name;
    json status;
    // Empty means that no balance is known, which is not the same as 0: a null balance gives
    // empty, the text "mucho" gives 0.
    std::optional<std::uint64_t> lunas;
    bool plus;
    std::uint32_t unread;
    bool signed_in, share;
  };
  // A missing signedIn counts as signed out, and signed out overrides the other values: the last
  // row asks to share, yet sharing ends up off.
  const Case cases[] = {
      {"texts read as numbers and booleans",
       {{"signedIn", true},
        {"lunas", "1234.9"},
        {"plus", "true"},
        {"unread", 12},
        {"shareActivity", 1}},
       1234,
       true,
       12,
       true,
       true},
      {"signed out clears everything",
       {{"signedIn", false}, {"lunas", 50}, {"plus", true}, {"unread", 3}, {"shareActivity", true}},
       std::nullopt,
       false,
       0,
       false,
       false},
      {"signedIn null alone signs out",
       {{"signedIn", nullptr}},
       std::nullopt,
       false,
       0,
       false,
       false},
      {"counts are bounded",
       {{"signedIn", true}, {"lunas", 1e13}, {"unread", 100000}},
       1'000'000'000'000,
       false,
       999,
       true,
       false},
      {"a balance that is no number is 0 while signed in",
       {{"signedIn", "1"}, {"lunas", "mucho"}, {"plus", 0}},
       0,
       false,
       0,
       true,
       false},
      {"a null balance is absent",
       {{"signedIn", true}, {"lunas", nullptr}, {"unread", "4"}},
       std::nullopt,
       false,
       4,
       true,
       false},
      {"a main key alone is a main status",
       {{"shareActivity", true}},
       std::nullopt,
       false,
       0,
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Main main;
    // Sharing starts at the opposite of the expected value, so a status that left the switch alone
    // would fail the row.
    vesperia::activity::set_sharing(main.app, !c.share);
    ASSERT_TRUE(main.call("vesperia_status", c.status));
    const auto state = main.state();
    EXPECT_TRUE(state.status_seen);
    EXPECT_EQ(state.signed_in, c.signed_in);
    EXPECT_EQ(state.lunas, c.lunas);
    EXPECT_EQ(state.plus, c.plus);
    EXPECT_EQ(state.unread, c.unread);
    EXPECT_EQ(vesperia::activity::sharing(main.app), c.share);
    // One status causes one render, and its argument is the JSON of the state just stored. The
    // check in front of the call makes the script do nothing while the page has not yet defined
    // vesperiaTitlebar.
    ASSERT_EQ(main.titlebar->scripts.size(), 1u);
    EXPECT_EQ(main.titlebar->scripts[0],
              "window.vesperiaTitlebar && window.vesperiaTitlebar.render(" +
                  vesperia::frame::titlebar_state_json(state) + ");");
  }
}

// status_seen decides: while it is false, a bell sets unread, bounded to 999, and renders. Once a
// status with a main key such as signedIn has set it, bells are dropped and unread keeps the
// number from that status.
TEST(VesperiaStatus, TheBellCountsOnlyUntilTheFirstMainStatus) {
  Main main;
  ASSERT_TRUE(main.call("vesperia_status", {{"bell", 5}}));
  EXPECT_EQ(main.state().unread, 5u);
  EXPECT_FALSE(main.state().status_seen);
  EXPECT_FALSE(main.state().signed_in);  // taken whether or not anyone is signed in
  ASSERT_TRUE(main.call("vesperia_status", {{"bell", "2000"}}));
  EXPECT_EQ(main.state().unread, 999u);
  EXPECT_EQ(main.titlebar->scripts.size(), 2u);

  ASSERT_TRUE(main.call("vesperia_status", {{"signedIn", true}, {"unread", 1}}));
  ASSERT_TRUE(main.call("vesperia_status", {{"bell", 7}}));
  EXPECT_EQ(main.state().unread, 1u);
  EXPECT_EQ(main.titlebar->scripts.size(), 3u);  // nothing rendered for the ignored bell

  // An empty status, or one that is no object, changes nothing.
  for (const json& nothing : {json::object(), json::array({1}), json("signedIn")}) {
    ASSERT_TRUE(main.call("vesperia_status", nothing));
  }
  EXPECT_EQ(main.titlebar->scripts.size(), 3u);
  // An empty object must not be read as a status whose signedIn is missing, since that would sign
  // the user out.
  EXPECT_TRUE(main.state().signed_in);
}

// Both names have to match, the view "site" and the window "main"; "site" inside popup-2 fails on
// the second. The sender still gets a success, while the state keeps its defaults.
TEST(VesperiaStatus, OnlyTheMainSiteViewIsHeard) {
  Main main;
  const json status = {{"signedIn", true}, {"lunas", 10}, {"shareActivity", true}};
  for (const auto& [view, window] : {std::pair{"popup-1", "popup-1"}, std::pair{"titlebar", "main"},
                                     std::pair{"site", "popup-2"}}) {
    SCOPED_TRACE(view);
    EXPECT_TRUE(main.call("vesperia_status", status, view, window));
    EXPECT_EQ(main.state(), TitlebarState{});
    EXPECT_FALSE(vesperia::activity::sharing(main.app));
  }
  EXPECT_TRUE(main.titlebar->scripts.empty());
}

// The state is kept by the app and not by the title bar view, so a status is stored even with
// nothing to render it, and titlebar_state can hand it over afterwards.
TEST(VesperiaStatus, WithoutATitlebarTheStateStillChanges) {
  Main main(false);
  ASSERT_TRUE(main.call("vesperia_status", {{"signedIn", true}, {"lunas", 3}}));
  const auto reply = main.call("titlebar_state", json::object(), "titlebar");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["lunas"], 3);
  EXPECT_EQ((*reply)["signedIn"], true);
  // The answer is an ordered_json, which keeps the order of insertion where plain json would sort
  // the keys. A member added to the state changes this count and the exact text below.
  EXPECT_EQ(reply->size(), 9u);
  // The page gets the members in their fixed order, as the channel sends the answer.
  EXPECT_EQ(reply->dump(),
            R"({"canGoBack":false,"canGoForward":false,"update":null,"updating":false,)"
            R"("signedIn":true,"lunas":3,"plus":false,"unread":0,"active":false})");
}

// An action that is carried out writes one log line and gives the site view the focus. "focus"
// does only the latter. "update" here, and names that do not match exactly, such as "Back", leave
// the site alone, though the call succeeds.
TEST(TitlebarAction, EachActionActsOnTheSiteLogsAndHandsBackTheFocus) {
  const std::string site = vesperia::links::site_url("/inicio");
  const std::string elsewhere = "https://accounts.example.com/entrar";
  // What "inbox" runs when the site view shows a page of the site. On another host, or when the
  // URL cannot be read, it navigates to /mensajes instead.
  const std::string open_panel =
      "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.openNotifications();";
  struct Case {
    std::string action, url;
    std::vector<std::string> navigations, scripts;
    int back, forward;
    bool logged, focused;
  };
  const Case cases[] = {
      {"back", site, {}, {}, 1, 0, true, true},
      {"forward", site, {}, {}, 0, 1, true, true},
      {"lunas", site, {vesperia::links::site_url("/recompensas")}, {}, 0, 0, true, true},
      {"plus", elsewhere, {vesperia::links::site_url("/cuenta/suscripcion")}, {}, 0, 0, true, true},
      {"help", site, {vesperia::links::site_url("/ayuda")}, {}, 0, 0, true, true},
      {"inbox", site, {}, {open_panel}, 0, 0, true, true},
      {"inbox", elsewhere, {vesperia::links::site_url("/mensajes")}, {}, 0, 0, true, true},
      {"inbox", "", {vesperia::links::site_url("/mensajes")}, {}, 0, 0, true, true},
      {"focus", site, {}, {}, 0, 0, false, true},
      {"update", site, {}, {}, 0, 0, false, false},
      {"Back", site, {}, {}, 0, 0, false, false},
      {"INBOX", site, {}, {}, 0, 0, false, false},
      {"", site, {}, {}, 0, 0, false, false},
      {"close", site, {}, {}, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " on " + c.url);
    // The capture starts before Main is built and its lines are compared as a whole, so a line
    // logged during set-up would fail the row as well.
    fake::LogCapture log;
    Main main;
    main.site->current_url = c.url;  // empty: the URL cannot be read
    ASSERT_TRUE(main.call("titlebar_action", {{"action", c.action}}, "titlebar"));
    EXPECT_EQ(main.site->navigations, c.navigations);
    EXPECT_EQ(main.site->scripts, c.scripts);
    EXPECT_EQ(main.site->back_steps, c.back);
    EXPECT_EQ(main.site->forward_steps, c.forward);
    EXPECT_EQ(main.site->focused, c.focused);
    const std::vector<std::string> lines =
        c.logged
            ? std::vector<std::string>{"[INFO][vesperia_desktop_lib::frame] title bar: " + c.action}
            : std::vector<std::string>{};
    EXPECT_EQ(log.lines(), lines);
  }
}

// A missing or non-string action is an error with this exact text, unlike an unknown string, which
// succeeds and does nothing. The refusal leaves no trace on the site: it neither moves nor takes
// the focus.
TEST(TitlebarAction, NeedsAStringActionAndASiteView) {
  Main main;
  for (const json& args :
       {json::object(), json{{"action", 1}}, json{{"action", nullptr}}, json::array({"back"})}) {
    const auto reply = main.call("titlebar_action", args, "titlebar");
    ASSERT_FALSE(reply) << args.dump();
    EXPECT_EQ(reply.error().message, "invalid args for titlebar_action: action must be a string");
  }
  EXPECT_EQ(main.site->back_steps, 0);
  EXPECT_FALSE(main.site->focused);

  fake::LogCapture log;
  // This app has no window, hence no site view to act on: the action succeeds and not even its log
  // line is written.
  fake::FakeApp bare;
  EXPECT_TRUE(vesperia::frame::on_command(
      bare, {"titlebar_action", {{"action", "back"}}, "titlebar", "main"}));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
