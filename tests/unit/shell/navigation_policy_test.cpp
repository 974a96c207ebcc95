// A web view's navigations and windows as any backend reports them: the user's gestures counted
// once each, and the main frame's refused documents held back and judged when the engine stops
// them.
#include "shell/core/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_shell.h"

namespace {

using Stage = shell::NavigationRequest::Stage;

constexpr const char* kSite = "http://127.0.0.1:8710/feed";
// The fixture's handlers look for "other.example" in an address, so this one is refused by default
// and kSite is let through.
constexpr const char* kForeign = "https://other.example/reset?token=1";

// A view whose application refuses every navigation to the foreign site (and hands it to the
// browser) and lets its main frame show no document of it.
class NavigationPolicyTest : public testing::Test {
 protected:
  // The handlers record what they are asked before they answer, so a test can check both the
  // decision and which questions led to it, in order.
  NavigationPolicyTest() {
    config_.on_navigation = [this](shell::WebView&, const shell::NavigationRequest& request) {
      asked_.push_back(request);
      return request.url.find("other.example") == std::string::npos;
    };
    config_.main_frame_may_show = [this](const std::string& url) {
      may_show_asked_.push_back(url);
      return url.find("other.example") == std::string::npos;
    };
    // A null view means no window is made; the tests look at the recorded request instead.
    config_.on_new_window = [this](shell::WebView&, const shell::NewWindowRequest& request) {
      windows_.push_back(request);
      return std::shared_ptr<shell::WebView>{};
    };
  }

  // Needs at least one recorded navigation, since back() on an empty vector is undefined. Tests
  // that clear asked_ must cause another question before they call this.
  bool last_gesture() const { return asked_.back().user_gesture; }

  // Declared before policy_, which is built from it, and so before the constructor's body sets the
  // handlers. Tests also replace handlers later and expect the policy to follow, so it has to read
  // this object at each call and not a copy made at the start.
  shell::WebViewConfig config_;
  fake::FakeWebView view_{{}, "main", {0, 0, 100, 100}};
  std::vector<shell::NavigationRequest> asked_;
  std::vector<std::string> may_show_asked_;
  std::vector<shell::NewWindowRequest> windows_;
  shell::NavigationPolicy policy_{config_, 64};
};

TEST_F(NavigationPolicyTest, OneInputOpensOneWindowWithItsGesture) {
  policy_.new_window(view_, kSite, true);  // before any input: the page's own
  policy_.gestures().input();
  policy_.new_window(view_, kSite, true);
  policy_.new_window(view_, kSite, true);  // the same click, again
  policy_.gestures().input();
  policy_.new_window(view_, kSite, false);  // a script's window still takes the input
  policy_.new_window(view_, kSite, true);
  ASSERT_EQ(windows_.size(), 5u);
  // A window has a gesture when the engine reports one and an input is still unspent. Window 1 has
  // both; window 2 finds the input spent, window 3 is reported without a gesture but spends the
  // second input, and window 4 finds nothing left.
  const std::vector<bool> gestures{false, true, false, false, false};
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    EXPECT_EQ(windows_[i].user_gesture, gestures[i]) << "window " << i;
    EXPECT_EQ(windows_[i].url, kSite);
  }
}

// Navigations and windows draw on the same input. Two allowed navigations leave it alone, the
// refused third still carries it and spends it, and so the fourth navigation and the window after
// it have none.
TEST_F(NavigationPolicyTest, OnlyARefusedNavigationTakesTheGesture) {
  policy_.gestures().input();
  EXPECT_TRUE(policy_.before_navigation(view_, kSite, true).go_on);
  EXPECT_TRUE(policy_.before_navigation(view_, kSite, true).go_on);
  EXPECT_TRUE(last_gesture()) << "an allowed navigation leaves the gesture to the next";

  const auto refused = policy_.before_navigation(view_, kForeign, true);
  EXPECT_FALSE(refused.go_on);
  EXPECT_FALSE(refused.hold);
  EXPECT_TRUE(last_gesture());
  EXPECT_EQ(may_show_asked_, (std::vector<std::string>{kSite, kSite}))
      << "a refused navigation needs no hold";
  EXPECT_EQ(asked_.back().stage, Stage::BeforeNavigation);

  policy_.before_navigation(view_, kForeign, true);
  EXPECT_FALSE(last_gesture()) << "the hand-off took it: one click, one browser tab";
  policy_.new_window(view_, kSite, true);
  EXPECT_FALSE(windows_.back().user_gesture);
}

TEST_F(NavigationPolicyTest, WithoutHandlersEverythingGoesOn) {
  // Each handler is optional: without them a navigation goes on with no hold, the main frame may
  // show any address, and a request for a window gives a null view.
  shell::WebViewConfig bare;
  shell::NavigationPolicy policy(bare, 64);
  policy.gestures().input();
  const auto decided = policy.before_navigation(view_, kForeign, true);
  EXPECT_TRUE(decided.go_on);
  EXPECT_FALSE(decided.hold);
  EXPECT_TRUE(policy.main_frame_may_show(view_, kForeign));
  EXPECT_EQ(policy.new_window(view_, kSite, true), nullptr);
  policy.held_stopped(view_, 1);  // nothing to judge, nothing to call
}

// A frame's navigation to an address the main frame may not show goes on (a frame inside the
// page loads it) with a hold for the main frame's request.
TEST_F(NavigationPolicyTest, AHeldDocumentIsJudgedOnceAsTheMainFramesWithItsGesture) {
  // Refuses the foreign address at the MainFrameLoad stage but not before navigation, when it is
  // not yet known which frame will load it. The fixture's main_frame_may_show still refuses that
  // address, and the two answers together make the policy return a hold.
  config_.on_navigation = [this](shell::WebView&, const shell::NavigationRequest& request) {
    asked_.push_back(request);
    return request.stage == Stage::BeforeNavigation ||
           request.url.find("other.example") == std::string::npos;
  };
  policy_.gestures().input();
  const auto decided = policy_.before_navigation(view_, kForeign, true);
  EXPECT_TRUE(decided.go_on);
  ASSERT_TRUE(decided.hold);
  EXPECT_EQ(decided.hold->url, kForeign);
  EXPECT_EQ(may_show_asked_, std::vector<std::string>{kForeign});

  // Cleared so that the count below covers just what held_stopped asks.
  asked_.clear();
  // The id leads back to the held address and the input noted with it. That input is still
  // unspent, so the question carries the gesture, and the refusal then spends it. The hold is used
  // up as well, which is why naming the same id again asks nothing.
  policy_.held_stopped(view_, decided.hold->id);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].url, kForeign);
  EXPECT_EQ(asked_[0].stage, Stage::MainFrameLoad);
  EXPECT_TRUE(asked_[0].user_gesture);
  policy_.new_window(view_, kSite, true);
  EXPECT_FALSE(windows_.back().user_gesture) << "the refused document's hand-off took it";

  policy_.held_stopped(view_, decided.hold->id);      // a web process naming it again
  policy_.held_stopped(view_, decided.hold->id + 1);  // or one never made
  EXPECT_EQ(asked_.size(), 1u);
}

TEST_F(NavigationPolicyTest, AHeldDocumentLosesAGestureAWindowTookAndDiesWithItsPage) {
  config_.on_navigation = [this](shell::WebView&, const shell::NavigationRequest& request) {
    asked_.push_back(request);
    return request.stage == Stage::BeforeNavigation;
  };
  policy_.gestures().input();
  // Both navigations go on, so neither spends the input and both holds refer to the same one. Once
  // the window has spent it, the first hold is judged without a gesture.
  const auto first = policy_.before_navigation(view_, kForeign, true).hold;
  const auto second = policy_.before_navigation(view_, "http://other.example/b", true).hold;
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  policy_.new_window(view_, kSite, true);  // the click opened a window meanwhile
  policy_.held_stopped(view_, first->id);
  EXPECT_FALSE(last_gesture());

  policy_.gestures().input();
  // This navigation is reported without a gesture although an input is waiting, and its hold keeps
  // it that way: the later judgement must not pick up an input the navigation did not have.
  const auto scripted = policy_.before_navigation(view_, "http://other.example/c", false).hold;
  ASSERT_TRUE(scripted);
  policy_.held_stopped(view_, scripted->id);
  EXPECT_FALSE(last_gesture()) << "a script's navigation has no gesture to judge it with later";

  // The second hold has not been used yet, so without page_committed its id would still lead to a
  // question and the count would grow.
  const auto size = asked_.size();
  policy_.page_committed();
  policy_.held_stopped(view_, second->id);
  EXPECT_EQ(asked_.size(), size) << "a hold of the page before is not the main frame's";
}

TEST_F(NavigationPolicyTest, OnlyNetworkAddressesAreHeld) {
  // Even with a rule that refuses every address, data, asset, about and blob addresses and the
  // empty one get no hold. An http or https address gets one, whatever the case of its scheme.
  config_.main_frame_may_show = [](const std::string&) { return false; };
  for (const char* url : {"data:text/html,x", "asset://shell.invalid/start.html", "about:blank",
                          "blob:http://other.example/1", ""}) {
    EXPECT_FALSE(policy_.before_navigation(view_, url, false).hold) << url;
  }
  for (const char* url : {"http://127.0.0.2:8710/x", "HTTPS://127.0.0.2/x"}) {
    EXPECT_TRUE(policy_.before_navigation(view_, url, false).hold) << url;
  }
}

// This check takes no word of a gesture from the engine, so on_navigation is told there is none
// even while an input is waiting.
TEST_F(NavigationPolicyTest, AMainFrameDocumentIsJudgedWithoutAGesture) {
  policy_.gestures().input();
  EXPECT_TRUE(policy_.main_frame_may_show(view_, kSite));
  EXPECT_FALSE(policy_.main_frame_may_show(view_, kForeign));
  EXPECT_EQ(asked_.back().stage, Stage::MainFrameLoad);
  EXPECT_FALSE(last_gesture());
}

// An engine that names the frame: the main frame's foreign document is judged at once as the
// main frame's, with the click's gesture, and never requested; a frame inside the page loads it
// and leaves no hold behind.
TEST_F(NavigationPolicyTest, AFrameNamingEngineStopsOnlyTheMainFramesRefusedDocument) {
  config_.on_navigation = [this](shell::WebView&, const shell::NavigationRequest& request) {
    asked_.push_back(request);
    return request.stage == Stage::BeforeNavigation ||
           request.url.find("other.example") == std::string::npos;
  };
  policy_.gestures().input();
  // The last two arguments are the gesture and whether the main frame is the one navigating. For a
  // frame inside the page the BeforeNavigation question is the whole check, hence a single record.
  EXPECT_TRUE(policy_.frame_navigation(view_, kForeign, true, false));
  EXPECT_EQ(asked_.size(), 1u) << "a frame's document is the page's business";
  EXPECT_TRUE(policy_.frame_navigation(view_, kSite, true, true));
  EXPECT_EQ(asked_.back().stage, Stage::BeforeNavigation) << "a shown document is not asked again";

  asked_.clear();
  // Two questions for one call: BeforeNavigation lets the address pass, then main_frame_may_show
  // refuses it and MainFrameLoad is asked at once. That refusal spends the click, so the same call
  // repeated is refused again but without a gesture.
  EXPECT_FALSE(policy_.frame_navigation(view_, kForeign, true, true));
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[1].stage, Stage::MainFrameLoad);
  EXPECT_EQ(asked_[1].url, kForeign);
  EXPECT_TRUE(asked_[1].user_gesture) << "the frame's navigation left the click to it";
  EXPECT_FALSE(policy_.frame_navigation(view_, kForeign, true, true));
  EXPECT_FALSE(asked_.back().user_gesture) << "the hand-off took it";

  // The reverse of the handler above: a refusal before navigation is final for any frame, even
  // where the main frame's question would have been answered yes.
  config_.on_navigation = [](shell::WebView&, const shell::NavigationRequest& request) {
    return request.stage == Stage::MainFrameLoad;
  };
  EXPECT_FALSE(policy_.frame_navigation(view_, kSite, true, false)) << "refused before any frame";
}

TEST_F(NavigationPolicyTest, WithoutAMainFrameRuleTheMainFramesDocumentIsJudgedBeforeItsRequest) {
  // With no rule to sort addresses first, on_navigation's answer at the MainFrameLoad stage
  // decides. The same foreign address therefore passes for a frame and is stopped for the main
  // frame, while the site's own document still goes on.
  config_.main_frame_may_show = nullptr;
  config_.on_navigation = [this](shell::WebView&, const shell::NavigationRequest& request) {
    asked_.push_back(request);
    return request.stage == Stage::BeforeNavigation ||
           request.url.find("other.example") == std::string::npos;
  };
  EXPECT_TRUE(policy_.frame_navigation(view_, kForeign, false, false));
  EXPECT_FALSE(policy_.frame_navigation(view_, kForeign, false, true));
  EXPECT_EQ(asked_.back().stage, Stage::MainFrameLoad);
  EXPECT_TRUE(policy_.frame_navigation(view_, kSite, false, true));
}

TEST(HeldDocuments, KeepTheNewestWithinTheirBound) {
  // Room for two: holding c pushes out a. A take hands back the address and input number just as
  // they were given, and removes the entry, so a second take of c finds nothing.
  shell::HeldDocuments held(2);
  const auto a = held.hold("http://a/", 1);
  const auto b = held.hold("http://b/", 0);
  const auto c = held.hold("http://c/", 2);
  EXPECT_FALSE(held.take(a)) << "the oldest is given up";
  const auto taken = held.take(c);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->url, "http://c/");
  EXPECT_EQ(taken->gesture_input, 2u);
  EXPECT_FALSE(held.take(c));
  // Clearing drops b but does not restart the numbering: an id from an earlier page must never
  // match a newer hold.
  held.clear();
  EXPECT_FALSE(held.take(b));
  EXPECT_GT(held.hold("http://d/", 0), c) << "ids are never given twice";
}

}  // namespace
