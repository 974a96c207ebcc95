// Pages that try to get past the link rules and the command channel, with the real app: site
// pages gone bad and foreign pages (the dev site's second address, 127.0.0.2) inside them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class AttackTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (HasFatalFailure()) return;
    install_link_recorder();
  }

  // Starts the app on an attack page of the site and waits for its window.
  e2e::Process start_on(const std::string& page, const e2e::Environment& env = {}) {
    EXPECT_TRUE(e2e::site_redirect(session(), "/", "/pruebas/ataque/" + page));
    auto app = launch({}, env);
    window_ = e2e::wait_for_shown_window(display(), app.pid());
    EXPECT_TRUE(window_);
    // With its query, so a page asked for in an earlier launch does not count.
    const auto query = page.find('?');
    const auto path = "/pruebas/ataque/" + page.substr(0, query);
    EXPECT_TRUE(query == std::string::npos ? site_was_asked(path)
                                           : site_was_asked(path, page.substr(query)));
    std::this_thread::sleep_for(1500ms);  // the page must have run its script before a click
    return app;
  }

  // The first event of that type the pages posted.
  std::optional<json> wait_event(const std::string& type, std::chrono::seconds timeout = 60s) {
    std::optional<json> found;
    e2e::wait_until(
        [&] {
          for (const auto& text : e2e::site_events(session())) {
            auto event = json::parse(text, nullptr, false);
            if (event.is_object() && event.value("type", "") == type) found = event;
          }
          return found.has_value();
        },
        timeout);
    if (!found) {
      std::string seen;
      for (const auto& r : e2e::site_requests(session())) seen += r.path + r.search + "\n";
      for (const auto& e : e2e::site_events(session())) seen += e + "\n";
      ADD_FAILURE() << "no " << type << " event; the site saw:\n" << seen;
    }
    return found;
  }

  bool foreign_page_ran() {
    return std::ranges::any_of(e2e::site_events(session()), [](const std::string& event) {
      return event.find(R"("type":"foreign-ran")") != std::string::npos;
    });
  }

  std::size_t app_windows(pid_t pid) {
    return display().find_windows({.pid = pid, .title = std::nullopt}).size();
  }

  std::optional<e2e::WindowId> window_;
};

// The foreign address's share of what the dev site was asked, as "METHOD /path?query" lines.
std::string foreign_requests(const e2e::Session& session) {
  std::string seen;
  for (const auto& r : e2e::site_requests(session)) {
    if (r.address == "127.0.0.2") seen += r.method + " " + r.path + r.search + "\n";
  }
  return seen;
}

TEST_F(AttackTest, ASitePageCannotTakeTheMainViewToAForeignPage) {
  // A link to another site goes to the browser and is never loaded by the app itself, whatever
  // takes the view there: the foreign server gets no request at all (a one-time link stays
  // unused, a form is not sent), and the browser gets the address once. A form's fields cannot
  // go with it.
  const std::string foreign_site = "http://127.0.0.2:" + std::to_string(VESPERIA_DEVSITE_PORT);
  ASSERT_TRUE(e2e::site_redirect(session(), "/pruebas/ataque/rebote",
                                 foreign_site + "/pruebas/ataque/ajena?por=redireccion"));
  for (const std::string mode : {"script", "meta", "redireccion", "formulario", "enlace"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(opened_links_file());
    auto app = start_on("salto?modo=" + mode);
    const std::string foreign = foreign_site + "/pruebas/ataque/ajena?por=" + mode;
    if (mode == "enlace") {
      ASSERT_TRUE(display().click(*window_, 30, 780));
    }
    ASSERT_TRUE(e2e::wait_until([&] { return !opened_links().empty(); }, 60s)) << log();
    EXPECT_NE(log().find("] opening in the browser: 127.0.0.2\n"), std::string::npos) << log();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(opened_links(), std::vector<std::string>{foreign});
    EXPECT_EQ(foreign_requests(session()), "");
    EXPECT_FALSE(foreign_page_ran());
    app.terminate();
    ASSERT_TRUE(app.wait_exit(30s));
  }
}

TEST_F(AttackTest, AScriptLoopOpensTheBrowserOncePerPageLoadAndAClickStillWorks) {
  auto app = start_on("bucle");
  ASSERT_TRUE(wait_event("bucle-hecho")) << log();
  const std::string foreign =
      "http://127.0.0.2:" + std::to_string(VESPERIA_DEVSITE_PORT) + "/pruebas/ataque/ajena";
  // One of the loop's addresses: a navigation the next one replaced before it was judged never
  // reached the browser.
  const auto opened = opened_links();
  ASSERT_EQ(opened.size(), 1u) << log();
  EXPECT_TRUE(opened[0].starts_with(foreign + "?n=")) << opened[0];
  const auto count = [&](const std::string& line) {
    const auto text = log();
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count("] opening in the browser refused without a user gesture: 127.0.0.2\n"), 1u)
      << log();

  ASSERT_TRUE(display().click(*window_, 30, 780));
  ASSERT_TRUE(e2e::wait_until([&] { return opened_links().size() == 2; }, 30s)) << log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(opened_links(), (std::vector<std::string>{opened[0], foreign + "?por=clic"}));
  EXPECT_EQ(foreign_requests(session()), "");
  EXPECT_FALSE(foreign_page_ran());
  EXPECT_TRUE(app.running());
}

TEST_F(AttackTest, ChannelCallsAnswerOnlyForTheDocumentThatMadeThem) {
  auto app = start_on("canal");
  const auto event = wait_event("canal");
  ASSERT_TRUE(event) << log();
  const auto& results = (*event)["results"];
  // A kept function of a foreign document, after its frame moved to a site page.
  const std::string refusal = "refused: command vesperia_status not allowed";
  EXPECT_TRUE(frame_got_nothing(results["guardado"], refusal)) << results;
  // A sandboxed frame of a site page has an opaque origin.
  EXPECT_TRUE(frame_got_nothing(results["caja"], refusal)) << results;
  // A NUL in the name is part of the name, which no command has.
  EXPECT_EQ(results["nul"], "refused: command vesperia_status\\u0000x not allowed") << results;
  // Frames inside site pages are the page's business.
  EXPECT_EQ(results["data"], "loaded");
  EXPECT_EQ(results["blob"], "loaded");
  EXPECT_TRUE(app.running());
}

// The stand-in a held request is turned into is the app's own: a page that sends its main frame
// to what one looks like, by every id, on the page whose foreign frame took the click to a
// foreign page and on the next page, hands nothing to the browser.
TEST_F(AttackTest, APageCannotForgeTheStandInOfAHeldRequest) {
  auto app = start_on("sello");
  ASSERT_TRUE(wait_event("sello-listo")) << log();
  ASSERT_TRUE(display().click(*window_, 30, 780));  // lands in the foreign frame
  const auto in_frame = wait_event("foreign-ran");
  ASSERT_TRUE(in_frame) << log();
  EXPECT_TRUE((*in_frame)["href"].get<std::string>().ends_with("?por=marco")) << *in_frame;
  ASSERT_TRUE(wait_event("sello-hecho")) << log();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(opened_links().empty()) << e2e::read_file(opened_links_file()) << log();
  EXPECT_EQ(log().find("opening in the browser"), std::string::npos) << log();
  EXPECT_TRUE(app.running());
}

TEST_F(AttackTest, AForeignFrameGetsNoneOfTheSitesPermissions) {
  // With the engine's stand-in microphone, so a refusal is the rules' and not a missing device.
  auto app = start_on("permisos", {{"SHELL_MOCK_CAPTURE_DEVICES", "1"}});
  const auto event = wait_event("foreign-permissions");
  ASSERT_TRUE(event) << log();
  EXPECT_TRUE((*event)["mic"].get<std::string>().starts_with("refused")) << *event;
  EXPECT_NE((*event)["notice"], "granted") << *event;
  EXPECT_EQ(log().find("permission Microphone"), std::string::npos) << log();
}

TEST_F(AttackTest, AFunctionKeptFromAClosedPopUpIsRefusedAtOnce) {
  auto app = start_on("ventana");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(display().click(*window_, 30, 780));
  const auto event = wait_event("closed-popup");
  ASSERT_TRUE(event) << log();
  EXPECT_EQ((*event)["result"], "refused: command channel closed") << *event;
  EXPECT_LT((*event)["ms"].get<int>(), 5000);
  EXPECT_TRUE(app.running());
  EXPECT_EQ(app_windows(app.pid()), 1u);
}

TEST_F(AttackTest, WindowsAndHandOffsNeedAGestureOneEach) {
  auto app = start_on("rafaga");
  ASSERT_TRUE(wait_event("rafaga-ready"));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(app_windows(app.pid()), 1u) << "pop-ups opened without a click" << app.stderr_text();
  ASSERT_TRUE(display().click(*window_, 30, 780));  // lands in the foreign frame
  std::this_thread::sleep_for(3s);
  EXPECT_LE(opened_links().size(), 1u) << e2e::read_file(opened_links_file());
  EXPECT_EQ(app_windows(app.pid()), 1u);
  const auto refusals = [&](const std::string& line) {
    std::size_t count = 0;
    for (auto at = log().find(line); at != std::string::npos; at = log().find(line, at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(refusals("] new window refused without a user gesture: 127.0.0.1\n"), 1u) << log();
  EXPECT_TRUE(app.running());
}

TEST_F(AttackTest, APopUpTakesTheSizeItAskedForAndClosesItself) {
  auto app = start_on("emergente");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(display().click(*window_, 30, 780));
  const auto size = wait_event("popup-size");
  ASSERT_TRUE(size) << log();
  EXPECT_EQ((*size)["height"], 310) << *size;
  EXPECT_EQ((*size)["width"], 420) << *size;
  EXPECT_TRUE(e2e::wait_until([&] { return app_windows(app.pid()) == 1; }, 30s));
  EXPECT_TRUE(app.running());
}

}  // namespace
