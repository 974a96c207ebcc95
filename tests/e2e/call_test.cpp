// The site's voice calls for real: a sound server of the test's own whose microphone plays a
// tone, the call page sending it through a peer connection to a far end in the same page, and
// what the far end hears, measured there, as push-to-talk and the page's own mute allow it.
// An engine without peer connections cannot carry a call: the tests say so and skip.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "support/notification_server.h"
#include "support/pulse.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string kCallId = "0f0e0d0c-0b0a-0908-0706-050403020100";
// The far end's loudness (RMS over half a second): the tone comes through well above the first;
// a closed microphone sends digital silence, far below the second.
constexpr double kHeard = 0.02;
constexpr double kSilent = 0.002;

class CallTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (HasFatalFailure()) return;
    auto started = e2e::SoundServer::start(session());
    ASSERT_TRUE(started) << started.error();
    sound_.emplace(std::move(*started));
  }

  // The app's environment: its sound through the test's server only. The test's network has
  // nothing but loopback, where Chromium's peer connections look for no address unless told to.
  e2e::Environment call_env() const {
    auto env = sound_->env();
    env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--allow-loopback-in-peer-connection";
    return env;
  }

  // Starts the app on the call page with `query`, once push-to-talk is on when asked (and on
  // Wayland the test's desktop portal that gives the key). Returns why there is no call where the
  // engine cannot make one.
  std::optional<std::string> join_call(const std::string& query, bool push_to_talk = false) {
    if (push_to_talk) push_to_talk_on();
    if (HasFatalFailure()) return std::nullopt;
    EXPECT_TRUE(e2e::site_redirect(session(), "/", "/llamadas?llamada=" + kCallId + "&" + query));
    app_.emplace(launch({}, call_env()));
    if (!session().is_wayland()) {
      EXPECT_TRUE(e2e::wait_for_shown_window(display(), app_->pid())) << app_->stderr_text();
    }
    return why_no_call();
  }

  // On Wayland the key comes from the desktop portal: one of the test's own, started before the
  // app asks for its key.
  void push_to_talk_on() {
    std::filesystem::create_directories(paths().config_dir);
    std::ofstream(paths().config_dir / "settings.json") << R"({"pushToTalk": true})";
    if (!session().is_wayland()) return;
    portal_file_ = session().folder() / "portal";
    portal_.emplace(launch_helper({PORTAL_HELPER, portal_file_.string()}));
    ASSERT_TRUE(
        e2e::wait_until([&] { return e2e::read_file(portal_file_).starts_with("ready\n"); }, 20s));
  }

  // The user holds (or lets go of) push-to-talk's key, F8: an X11 key event the app's grab
  // takes, or the portal's signal on Wayland.
  void key(bool held) {
    if (!session().is_wayland()) {
      ASSERT_TRUE(held ? display().key_down(XK_F8) : display().key_up(XK_F8));
      return;
    }
    ASSERT_TRUE(e2e::wait_until(
        [&] { return e2e::read_file(portal_file_).find("bound F8 F8\n") != std::string::npos; },
        e2e::kStartTimeout))
        << e2e::read_file(portal_file_) << log();
    std::ofstream(portal_file_.string() + ".keys", std::ios::app)
        << (held ? "press\n" : "release\n");
  }

  std::vector<json> events(const std::string& type) {
    std::vector<json> found;
    for (const auto& text : e2e::site_events(session())) {
      auto event = json::parse(text, nullptr, false);
      if (event.is_object() && event.value("type", "") == type) found.push_back(std::move(event));
    }
    return found;
  }

  // Whether the call page's engine has peer connections; the reason there is no call otherwise.
  std::optional<std::string> why_no_call() {
    const bool loaded =
        e2e::wait_until([&] { return !events("call-page").empty(); }, e2e::kStartTimeout);
    if (!loaded) return std::nullopt;  // the waits below fail with the details
    const auto rtc = events("call-page").back().value("rtc", "");
    if (rtc == "function") return std::nullopt;
    return "the engine has no RTCPeerConnection (typeof RTCPeerConnection is \"" + rtc + "\")";
  }

  bool connected() {
    return e2e::wait_until(
        [&] {
          const auto states = events("call-connection");
          return std::ranges::any_of(
              states, [](const json& e) { return e.value("state", "") == "connected"; });
        },
        e2e::kStartTimeout);
  }

  // The far end's levels over the windows measured from now for `span`, less the first, which
  // may have begun before now.
  std::vector<double> far_levels_over(std::chrono::milliseconds span) {
    const auto from = events("call-level").size();
    std::this_thread::sleep_for(span);
    const auto all = events("call-level");
    std::vector<double> levels;
    for (auto i = from + 1; i < all.size(); ++i) levels.push_back(all[i].value("far", -1.0));
    return levels;
  }

  // Waits for the far end's latest window to be above kHeard (heard) or below kSilent.
  bool far_end_becomes(bool heard) {
    return e2e::wait_until(
        [&] {
          const auto all = events("call-level");
          if (all.empty()) return false;
          const auto far = all.back().value("far", -1.0);
          return heard ? far > kHeard : far >= 0 && far < kSilent;
        },
        10s);
  }

  static std::string describe(const std::vector<double>& levels) {
    std::string text;
    for (const auto level : levels) text += std::to_string(level) + " ";
    return text;
  }

  void expect_heard_throughout(const std::vector<double>& levels) {
    ASSERT_GE(levels.size(), 2u) << "the page measured nothing";
    EXPECT_TRUE(std::ranges::all_of(levels, [](double l) { return l > kHeard; }))
        << describe(levels);
    RecordProperty("far_heard", describe(levels));
  }

  void expect_silent_throughout(const std::vector<double>& levels) {
    ASSERT_GE(levels.size(), 2u) << "the page measured nothing";
    EXPECT_TRUE(std::ranges::all_of(levels, [](double l) { return l >= 0 && l < kSilent; }))
        << describe(levels);
    RecordProperty("far_silent", describe(levels));
  }

  std::optional<e2e::SoundServer> sound_;
  std::optional<e2e::Process> app_;
  std::optional<e2e::Process> portal_;
  std::filesystem::path portal_file_;
};

TEST_F(CallTest, TheFarEndHearsTheMicrophone) {
  if (const auto why = join_call("aceptar=1&medir=1")) GTEST_SKIP() << *why;
  ASSERT_TRUE(connected()) << log();
  ASSERT_TRUE(far_end_becomes(true)) << log();
  expect_heard_throughout(far_levels_over(2s));
}

TEST_F(CallTest, WithPushToTalkTheFarEndHearsOnlyWhileTheKeyIsHeld) {
  if (const auto why = join_call("aceptar=1&medir=1", true)) GTEST_SKIP() << *why;
  ASSERT_TRUE(connected()) << log();
  // Once the key is the app's, the microphone is closed until it is held.
  ASSERT_TRUE(far_end_becomes(false)) << log();
  expect_silent_throughout(far_levels_over(2s));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    key(true);
    ASSERT_TRUE(far_end_becomes(true)) << log();
    expect_heard_throughout(far_levels_over(2s));  // auto-repeat starts after 660 ms
    key(false);
    ASSERT_TRUE(far_end_becomes(false));
    expect_silent_throughout(far_levels_over(2s));
  }
}

TEST_F(CallTest, ThePagesOwnMuteHoldsEvenWhileTheKeyIsHeld) {
  if (const auto why = join_call("aceptar=1&medir=1&silenciado=1", true)) GTEST_SKIP() << *why;
  ASSERT_TRUE(connected()) << log();
  ASSERT_TRUE(far_end_becomes(false));
  key(true);
  // Nothing is heard however long it is held.
  expect_silent_throughout(far_levels_over(3s));
  key(false);
}

// "Aceptar" on a call's desktop notification: the page the call names opens, takes the call
// and its connection comes up.
TEST_F(CallTest, AcceptOnACallNotificationReachesACallThatConnects) {
  auto server = e2e::NotificationServer::start(session().dbus_address());
  ASSERT_TRUE(server) << server.error();
  auto app = launch({"--minimized"}, call_env());
  ASSERT_TRUE(site_follows_rows()) << app.stderr_text();
  push({{"id", "call-1"},
        {"kind", "call"},
        {"body", "Ana te está llamando"},
        {"href", "/llamadas?llamada=" + kCallId}});
  const auto shown = (*server)->wait_for(1, 20s);
  ASSERT_EQ(shown.size(), 1u) << log();
  (*server)->press(shown[0].id, "accept");
  if (const auto why = why_no_call()) GTEST_SKIP() << *why;
  ASSERT_TRUE(connected()) << log();
  const auto joined = events("call-joined");
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(joined.back().value("call", ""), kCallId);
}

}  // namespace
