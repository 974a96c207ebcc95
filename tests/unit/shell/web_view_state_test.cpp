// A web view's decisions that follow its pages over time, whichever backend runs them: when the
// views that start after it start, when its history handlers hear of an address, how a page's
// permission request is answered, and where its painting moves.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fake_shell.h"
#include "shell/core/history_address.h"
#include "shell/core/page_address.h"
#include "shell/core/painting.h"
#include "shell/core/permission_answer.h"
#include "shell/core/start_gate.h"

namespace {

// A time limit falls due once two things have both happened: a view waits, and the leader's load
// has started. Here the view waits first, and a second waiter joins the same wait without earning
// another limit.
TEST(StartGate, TheWaitingViewsStartOnceAtTheFirstPageFromElsewhere) {
  shell::StartGate gate;
  std::vector<int> started;
  EXPECT_FALSE(gate.limit_due()) << "no one waits";
  ASSERT_TRUE(gate.wait([&] { started.push_back(1); }));
  EXPECT_FALSE(gate.limit_due()) << "the leader's load has not started";
  gate.load_started();
  ASSERT_TRUE(gate.wait([&] { started.push_back(2); }));
  EXPECT_TRUE(gate.limit_due());
  EXPECT_FALSE(gate.limit_due()) << "one limit for the whole wait";

  gate.page_committed("asset://shell.invalid/start.html");
  EXPECT_TRUE(started.empty()) << "a page of the application's own keeps them waiting";
  gate.page_committed("http://127.0.0.1:8710/");
  // The callbacks run in the order they were handed in, before page_committed returns.
  EXPECT_EQ(started, (std::vector<int>{1, 2}));
  // Opening an open gate must do nothing: the callbacks have already run, and a second run would
  // start the same views twice.
  gate.open();  // the limit firing late, or the engine process ending
  gate.page_committed("http://127.0.0.1:8710/other");
  EXPECT_EQ(started.size(), 2u);
  EXPECT_FALSE(gate.wait([&] { started.push_back(3); })) << "a view made later starts at once";
  EXPECT_FALSE(gate.limit_due());
}

// The two conditions are met in the other order: the load alone earns no limit, the later wait
// does. open then frees the view although no page was committed.
TEST(StartGate, TheLimitArmsWhenTheFirstViewWaitsAfterTheLoadStarted) {
  shell::StartGate gate;
  bool started = false;
  gate.load_started();
  EXPECT_FALSE(gate.limit_due());
  gate.wait([&] { started = true; });
  EXPECT_TRUE(gate.limit_due());
  gate.open();
  EXPECT_TRUE(started);
}

// The first argument is the address in the history, the second the one the view shows, and either
// may be missing. A pending address is told when the two become equal, here /b at the second call.
TEST(HistoryAddress, AnAddressThePageMovedToIsToldOnceTheViewShowsIt) {
  shell::HistoryAddress address;
  // pushState: the history has the new address before the view.
  address.history_changed("http://x/b", "http://x/a");
  EXPECT_FALSE(address.view_address_changed("http://x/b", "http://x/a"));
  EXPECT_TRUE(address.view_address_changed("http://x/b", "http://x/b"));
  EXPECT_FALSE(address.view_address_changed("http://x/b", "http://x/b")) << "told once";

  address.history_changed("http://x/c", "http://x/c");  // already shown: nothing to wait for
  EXPECT_FALSE(address.view_address_changed("http://x/c", "http://x/c"));
  address.history_changed(std::nullopt, "http://x/c");
  EXPECT_FALSE(address.view_address_changed(std::nullopt, std::nullopt));
  address.history_changed("http://x/d", std::nullopt);  // a view with no address yet
  // With neither address known nothing is told, yet /d stays pending, as the next call shows.
  EXPECT_FALSE(address.view_address_changed(std::nullopt, std::nullopt));
  EXPECT_TRUE(address.view_address_changed("http://x/d", "http://x/d"));
}

// "allow", "deny", or "ask <title>".
std::string told(const shell::PermissionOutcome& outcome) {
  // get_if gives null when the outcome holds no prompt, which leaves the answer for std::get; any
  // other alternative would make std::get throw.
  if (const auto* prompt = std::get_if<shell::PermissionPrompt>(&outcome)) {
    return "ask " + prompt->title;
  }
  return std::get<shell::PermissionAnswer>(outcome) == shell::PermissionAnswer::Allow ? "allow"
                                                                                      : "deny";
}

// A handler's Allow or Deny is final, even with words at hand. Default, like having no handler,
// passes the question on to the prompt source, and without words the answer is deny.
TEST(PermissionAnswer, TheHandlerFirstThenTheUserWithTheApplicationsWordsOrNo) {
  using shell::PermissionDecision;
  const shell::PermissionPrompt question{"Cámara", "¿Permitir?", "Permitir", "Denegar"};
  struct Case {
    std::optional<PermissionDecision> handler;  // none: no handler
    bool words;
    std::string expected;
  };
  const Case cases[] = {
      {PermissionDecision::Allow, true, "allow"},
      {PermissionDecision::Deny, true, "deny"},
      {PermissionDecision::Default, true, "ask Cámara"},
      {PermissionDecision::Default, false, "deny"},
      {std::nullopt, true, "ask Cámara"},
      {std::nullopt, false, "deny"},
  };
  fake::FakeWebView view({}, "main", {0, 0, 100, 100});
  const shell::PermissionRequest request{shell::PermissionKind::Camera, "http://127.0.0.1/"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh config per case keeps one case's handler out of the next, so the cases with
    // std::nullopt really run without one.
    shell::WebViewConfig config;
    if (c.handler) {
      config.on_permission = [&](shell::WebView&, const shell::PermissionRequest& asked) {
        EXPECT_EQ(asked.kind, request.kind);
        return *c.handler;
      };
    }
    const shell::PermissionPromptSource prompt = [&](const shell::PermissionRequest& asked) {
      EXPECT_EQ(asked.origin, request.origin);
      return c.words ? std::optional(question) : std::nullopt;
    };
    EXPECT_EQ(told(shell::answer_permission(view, config, prompt, request)), c.expected);
  }
  EXPECT_EQ(told(shell::answer_permission(view, {}, {}, request)), "deny") << "no source of words";
}

TEST(PageAddress, PaintingMovesForTheFirstPageFromElsewhere) {
  using Painting = shell::WebViewConfig::Painting;
  EXPECT_TRUE(shell::painting_moves_for(Painting::ProcessorUntilRemotePage, "https://x/"));
  EXPECT_FALSE(shell::painting_moves_for(Painting::ProcessorUntilRemotePage,
                                         "asset://shell.invalid/start.html"));
  EXPECT_FALSE(shell::painting_moves_for(Painting::Processor, "https://x/"));
  EXPECT_FALSE(shell::painting_moves_for(Painting::Accelerated, "https://x/"));
}

TEST(PageAddress, OnlyHttpAndHttpsAreRequestedOverTheNetwork) {
  for (const char* url : {"http://x/", "https://x/", "HTTP://x/", "Https:x"}) {
    EXPECT_TRUE(shell::is_requested_over_network(url)) << url;
  }
  for (const char* url : {"", "data:text/html,http://x/", "asset://shell.invalid/", "file:///x",
                          "ws://x/", "httpx://x/", " http://x/", "//x/http:", "ht tp://x/"}) {
    EXPECT_FALSE(shell::is_requested_over_network(url)) << url;
  }
}

}  // namespace
