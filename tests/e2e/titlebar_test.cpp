// The title bar with the real app and the dev site: the site's status shows in it, its buttons
// act on the site, the empty bar moves and maximises the window, and site pages cannot use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "support/http.h"

namespace {

using namespace std::chrono_literals;
using e2e::Rect;
using e2e::WindowId;

constexpr std::uint32_t kLive = 0xFF3B55;   // the unread badge
constexpr std::uint32_t kLilac = 0xB99CFF;  // the moon of the balance
constexpr std::uint32_t kBrand = 0x48D7FF;  // the lit VESPERIA+ gem

// Where the buttons sit in a 1280-pixel window at scale 1: the bar is 1280 − 3 × 46 = 1142 wide,
// its right group ends 4 pixels before that, its left group starts 8 pixels in; buttons are 30
// wide with 2 pixels between them, 26 high in the 36-pixel strip.
constexpr int kButtonTop = 5, kButtonHeight = 26;
constexpr Rect kBack{8, kButtonTop, 30, kButtonHeight};
constexpr Rect kForward{40, kButtonTop, 30, kButtonHeight};
constexpr Rect kInbox{1108, kButtonTop, 30, kButtonHeight};
constexpr Rect kHelp{1076, kButtonTop, 30, kButtonHeight};
constexpr Rect kPlus{1044, kButtonTop, 30, kButtonHeight};
constexpr Rect kBalanceArea{800, kButtonTop, 242, kButtonHeight};  // the chip, left of the plan
constexpr Rect kStrip{0, 0, 1142, 36};

// The brightest channel sum in the area: a glyph in muted or ink is far brighter than a
// disabled one in night-500.
int brightest(const e2e::Image& shot, const Rect& area) {
  int best = 0;
  for (int y = area.y; y < area.y + area.height && y < shot.height; ++y) {
    for (int x = area.x; x < area.x + area.width && x < shot.width; ++x) {
      const auto p = shot.at(x, y);
      best = std::max(best, static_cast<int>((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)));
    }
  }
  return best;
}
constexpr int kEnabledGlyph = 400;  // night-500 sums to 194, muted to 565

class TitlebarTest : public AppFixture {
 protected:
  // Starts the app and waits until the site's page has loaded and reported its first status.
  e2e::Process start() {
    auto app = launch();
    window_ = e2e::wait_for_shown_window(display(), app.pid());
    EXPECT_TRUE(window_);
    EXPECT_TRUE(site_was_asked("/"));
    EXPECT_TRUE(strip_shows([](const e2e::Image& shot) {
      return e2e::contains_colour(shot, kBalanceArea, kLilac);  // the dev site's user is signed in
    })) << log();
    return app;
  }

  bool strip_shows(const std::function<bool(const e2e::Image&)>& condition) {
    return e2e::wait_until(
        [&] {
          auto shot = display().screenshot(*window_);
          return shot && shot->width >= kStrip.width && condition(*shot);
        },
        e2e::kStartTimeout, 100ms);
  }

  std::optional<e2e::Image> strip() {
    auto shot = display().screenshot(*window_);
    if (!shot) return std::nullopt;
    e2e::Image cropped{kStrip.width, kStrip.height, {}};
    for (int y = 0; y < kStrip.height; ++y) {
      for (int x = 0; x < kStrip.width; ++x) cropped.pixels.push_back(shot->at(x, y));
    }
    return cropped;
  }

  // Clicks the middle of the button at a person's pace, then moves the pointer off the bar so
  // no hover look stays on it.
  bool click(const Rect& button) {
    const auto at = display().geometry(*window_);
    if (!at) return false;
    const bool clicked = display().move_pointer(at->x + button.x + button.width / 2,
                                                at->y + button.y + button.height / 2) &&
                         pause(100ms) && display().press_button() && pause(100ms) &&
                         display().release_button();
    pause(300ms);
    return display().move_pointer(at->x + 640, at->y + 700) && clicked;
  }

  static bool pause(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
    return true;
  }

  bool set_user(const nlohmann::json& state) {
    return e2e::http_post_json(session().site_url() + "/__dev/viewer", state.dump()).status == 200;
  }

  int asked(const std::string& path) {
    const auto requests = e2e::site_requests(session());
    return static_cast<int>(std::ranges::count(requests, path, &e2e::SiteRequest::path));
  }

  std::optional<WindowId> window_;
};

TEST_F(TitlebarTest, TheSitesStatusShowsAndTheButtonsActOnTheSite) {
  auto app = start();
  ASSERT_TRUE(window_);

  // The open page reports the change through the page bridge.
  ASSERT_TRUE(set_user({{"lunas", 1234567}, {"plus", true}, {"unread", 5}}));
  ASSERT_TRUE(strip_shows([](const e2e::Image& shot) {
    return e2e::contains_colour(shot, kInbox, kLive) && e2e::contains_colour(shot, kPlus, kBrand) &&
           e2e::contains_colour(shot, kBalanceArea, kLilac);
  }));
  const auto shot = strip();
  ASSERT_TRUE(shot);
  std::filesystem::create_directories(E2E_ARTEFACT_DIR);
  EXPECT_TRUE(shot->save_png(std::filesystem::path(E2E_ARTEFACT_DIR) / "titlebar-signed-in.png"));

  // The inbox opens the site's own bell panel, which marks the notifications read.
  ASSERT_TRUE(click(kInbox));
  EXPECT_TRUE(site_was_asked("/api/notifications/read")) << log();
  EXPECT_TRUE(
      strip_shows([](const e2e::Image& s) { return !e2e::contains_colour(s, kInbox, kLive); }));
  EXPECT_NE(log().find("] title bar: inbox\n"), std::string::npos) << log();

  // Back and forward follow the site's history.
  ASSERT_TRUE(click(kHelp));
  ASSERT_TRUE(site_was_asked("/ayuda"));
  EXPECT_TRUE(strip_shows([](const e2e::Image& s) {
    return brightest(s, kBack) > kEnabledGlyph && brightest(s, kForward) < kEnabledGlyph;
  }));
  ASSERT_TRUE(click(kBack));
  EXPECT_TRUE(
      strip_shows([](const e2e::Image& s) { return brightest(s, kForward) > kEnabledGlyph; }));
  ASSERT_TRUE(click(kForward));
  EXPECT_TRUE(strip_shows([](const e2e::Image& s) {
    return brightest(s, kBack) > kEnabledGlyph && brightest(s, kForward) < kEnabledGlyph;
  }));
  for (const char* line :
       {"] title bar: help\n", "] title bar: back\n", "] title bar: forward\n"}) {
    EXPECT_NE(log().find(line), std::string::npos) << line;
  }

  // Signing out takes the balance and the plan away.
  ASSERT_EQ(e2e::http_post_json(session().site_url() + "/api/session/logout", "{}").status, 200);
  EXPECT_TRUE(strip_shows([](const e2e::Image& s) {
    return !e2e::contains_colour(s, kBalanceArea, kLilac) &&
           !e2e::contains_colour(s, kPlus, kBrand);
  }));
}

TEST_F(TitlebarTest, TheEmptyBarMovesTheWindowAndADoubleClickMaximisesIt) {
  auto app = start();
  ASSERT_TRUE(window_);
  const auto before = display().geometry(*window_);
  ASSERT_TRUE(before);

  // Press on the empty middle of the bar, move the pointer, let go.
  const int x = before->x + 600, y = before->y + 18;
  ASSERT_TRUE(display().move_pointer(x, y));
  ASSERT_TRUE(display().press_button());
  for (int step = 1; step <= 12; ++step) {
    ASSERT_TRUE(display().move_pointer(x + 10 * step, y + 5 * step));
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(display().release_button());
  std::optional<Rect> moved;
  EXPECT_TRUE(e2e::wait_until(
      [&] {
        moved = display().geometry(*window_);
        // The window follows from wherever the pointer is when the move begins.
        return moved && moved->x >= before->x + 30 && moved->y >= before->y + 15;
      },
      10s))
      << "before " << *before << ", after " << (moved ? *moved : Rect{});
  EXPECT_EQ(moved->width, before->width);

  const auto maximised = [&] {
    const auto state = display().net_wm_state(*window_);
    return state.contains("_NET_WM_STATE_MAXIMIZED_VERT") &&
           state.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
  };
  // Double clicks far enough apart that the toolkit does not count a third click of a triple click
  // (which it does up to twice the double-click time, 400 ms here, after the first).
  constexpr auto kApart = 1200ms;
  std::this_thread::sleep_for(kApart);
  ASSERT_TRUE(display().double_click(*window_, 600, 18));
  EXPECT_TRUE(e2e::wait_until(maximised, 10s));
  std::this_thread::sleep_for(kApart);
  ASSERT_TRUE(display().double_click(*window_, 600, 18));
  EXPECT_TRUE(e2e::wait_until([&] { return !maximised(); }, 10s));

  // A double click on a button is a button's business only.
  std::this_thread::sleep_for(kApart);
  ASSERT_TRUE(display().double_click(*window_, kHelp.x + 15, 18));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(maximised());
}

TEST_F(TitlebarTest, SitePagesAndForeignFramesCannotWorkTheTitleBar) {
  // The probe page, and the same page framed from another origin, ask for the help page through
  // the title bar's command.
  ASSERT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/canal?frame=top&action=help"));
  auto app = launch();
  const auto events = wait_site_events(2);
  ASSERT_GE(events.size(), 2u) << app.stderr_text();
  for (const auto& event : events) {
    EXPECT_NE(event.find(R"("titlebar_action":"refused: command titlebar_action not allowed")"),
              std::string::npos)
        << event;
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(asked("/ayuda"), 0);
  EXPECT_EQ(log().find("title bar: "), std::string::npos) << log();
  // Nor does the app paint a gem where their report put one, at the bar's left end.
  window_ = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window_);
  const auto shot = strip();
  ASSERT_TRUE(shot);
  EXPECT_FALSE(e2e::contains_colour(*shot, {100, 0, 60, 36}, kBrand));
}

// Covered by another window, the title bar's page counts as hidden, so the lit plan's animations
// cost nothing there; the site's page keeps running. Uncovered, the bar is drawn again.
TEST_F(TitlebarTest, ACoveredWindowsBarRestsAndComesBackWhole) {
  auto app = launch({}, {{"SHELL_LOG_LEVEL", "debug"}});
  window_ = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window_);
  const auto lit = [](const e2e::Image& shot) {  // the dev site's user has the plan
    return e2e::contains_colour(shot, kPlus, kBrand) &&
           e2e::contains_colour(shot, kBalanceArea, kLilac);
  };
  ASSERT_TRUE(strip_shows(lit)) << log();
  const auto logged = [&](const std::string& line) {
    return e2e::wait_until([&] { return log().find(line) != std::string::npos; }, 10s);
  };
  const auto area = display().geometry(*window_);
  ASSERT_TRUE(area);

  const auto cover =
      display().open_window({area->x - 10, area->y - 10, area->width + 20, area->height + 20});
  ASSERT_TRUE(cover);
  EXPECT_TRUE(logged("] web view titlebar: hidden while its window is covered\n")) << log();
  EXPECT_TRUE(logged("] overlay plan-gem: steps rest while its window is covered\n")) << log();

  // Half uncovered: the bar shows again, and draws its buttons.
  ASSERT_TRUE(
      display().move_resize(*cover, area->x + area->width / 2, area->y, area->width, area->height));
  EXPECT_TRUE(logged("] web view titlebar: shown with its window\n")) << log();
  EXPECT_TRUE(logged("] overlay plan-gem: steps go on\n")) << log();
  ASSERT_TRUE(display().move_resize(*cover, area->x + area->width + 50, area->y, 100, 100));
  ASSERT_TRUE(display().activate(*window_));  // the cover took the focus: the bar was dimmed
  EXPECT_TRUE(strip_shows(lit)) << log();
  EXPECT_EQ(log().find("web view site: hidden"), std::string::npos) << log();
  EXPECT_TRUE(app.running());
}

// The lit gem and its glow are painted by the app over the page, which hides its own: the gem
// shows at the plan button and its look keeps stepping; without the plan it goes.
TEST_F(TitlebarTest, TheAppPaintsTheLitGemAndItsGlowBreathes) {
  auto app = launch({}, {{"SHELL_LOG_LEVEL", "debug"}});
  window_ = e2e::wait_for_shown_window(display(), app.pid());
  ASSERT_TRUE(window_);
  ASSERT_TRUE(strip_shows([](const e2e::Image& shot) {
    return e2e::contains_colour(shot, kPlus, kBrand);  // the dev site's user has the plan
  })) << log();
  EXPECT_TRUE(e2e::wait_until(
      [&] { return log().find("] plan gem: painted by the app\n") != std::string::npos; }, 10s))
      << log();

  // The plan button's pixels over one breath: several shades, not one still image.
  const auto looks = [&](std::chrono::milliseconds span) {
    std::set<std::vector<std::uint32_t>> seen;
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(40ms)) {
      const auto shot = strip();
      if (!shot) continue;
      std::vector<std::uint32_t> button;
      for (int y = kPlus.y; y < kPlus.y + kPlus.height; ++y) {
        for (int x = kPlus.x; x < kPlus.x + kPlus.width; ++x) button.push_back(shot->at(x, y));
      }
      seen.insert(std::move(button));
    }
    return seen.size();
  };
  EXPECT_GE(looks(5s), 8u);

  // The painted layers let the pointer through to the button beneath.
  ASSERT_TRUE(click(kPlus));
  EXPECT_TRUE(
      e2e::wait_until([&] { return log().find("] title bar: plus\n") != std::string::npos; }, 10s))
      << log();

  ASSERT_TRUE(set_user({{"plus", false}}));
  EXPECT_TRUE(
      e2e::wait_until([&] { return log().find("] plan gem: hidden\n") != std::string::npos; }, 10s))
      << log();
  EXPECT_TRUE(strip_shows(
      [](const e2e::Image& shot) { return !e2e::contains_colour(shot, kPlus, kBrand); }));
  std::this_thread::sleep_for(500ms);  // the button's fade to the free plan's look
  EXPECT_EQ(looks(2s), 1u);
}

}  // namespace
