// The title bar page in the real engine: what each state draws, what each click sends, the drag
// region, the animations and what reduced motion leaves of them.
#include <gtest/gtest.h>

#include <string>

#include "page_host.h"

namespace pages {
namespace {

using nlohmann::json;

// What the bar shows of each element: laid out or not, enabled, its tooltip (checked to equal its
// accessible name), and the texts of the balance and the badge.
constexpr const char* kBarScript = R"js((() => {
  const out = {};
  for (const id of ["back", "forward", "update", "lunas", "plus", "help", "inbox"]) {
    const e = document.getElementById(id);
    if (e.title !== e.getAttribute("aria-label")) throw new Error(id + ": tooltip and name differ");
    out[id] = { shown: getComputedStyle(e).display !== "none", enabled: !e.disabled, tip: e.title };
  }
  const badge = document.getElementById("badge");
  out.badge = getComputedStyle(badge).display === "none" ? null : badge.textContent;
  out.count = document.getElementById("lunas-count").textContent;
  out.lit = document.getElementById("plus").classList.contains("on");
  out.inactive = document.body.classList.contains("inactive");
  return out;
})())js";

// Dumped JSON is also a valid JavaScript expression, so the state can be pasted in as the
// argument.
std::string render_call(const json& state) {
  return "vesperiaTitlebar.render(" + state.dump() + ")";
}

// Each test opens the page itself, because the answers to the page's commands must be chosen
// before it loads. A test may open it again with other options, which starts a fresh view with no
// recorded commands.
class Titlebar : public testing::Test {
 protected:
  void open(PageOptions options = PageOptions()) {
    options.path = "/titlebar.html";
    page_.reset();  // one view at a time: reduced motion is process-wide
    auto page = PageView::open(options);
    ASSERT_TRUE(page) << page.error();
    page_ = std::move(*page);
    // Rendering calls this object, so no test may go on before the page's script has created it.
    ASSERT_TRUE(page_->wait_for("window.vesperiaTitlebar !== undefined"));
  }

  json eval(const std::string& script) {
    auto value = page_->eval(script);
    EXPECT_TRUE(value) << script << ": " << value.error();
    return value ? *value : json();
  }

  // The value of a style once its transition has ended.
  json settled(const std::string& id, const std::string& property, const json& expected) {
    const auto script = "getComputedStyle(document.getElementById('" + id + "'))." + property;
    // The result of the wait is ignored on purpose: returning the last value lets the caller's
    // EXPECT_EQ show what the style really was. Two seconds is plenty for a transition and keeps a
    // failure quick.
    page_->wait_until([&] { return eval(script) == expected; }, 2s);
    return eval(script);
  }

  json bar() { return eval(kBarScript); }
  // Draws the state and reads the bar back, so a test can check the outcome in one expression.
  json render(const json& state) {
    eval(render_call(state));
    return bar();
  }

  // The actions sent on the command channel, in order.
  std::vector<std::string> actions() const {
    std::vector<std::string> sent;
    for (const auto& call : page_->commands()) {
      // Other commands, such as the request for the state, are skipped. A call without an action
      // shows up as "?" instead of vanishing from the list.
      if (call.command == "titlebar_action") sent.push_back(call.args.value("action", "?"));
    }
    return sent;
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> sent;
    for (const auto& call : page_->commands()) sent.push_back(call.command);
    return sent;
  }

  std::unique_ptr<PageView> page_;
};

// A complete state that tests vary through with(). Because every member is present, a render based
// on it also undoes what the previous render changed.
const json kSignedIn = {{"canGoBack", false}, {"canGoForward", false}, {"update", nullptr},
                        {"updating", false},  {"signedIn", true},      {"lunas", 1840},
                        {"plus", false},      {"unread", 0},           {"active", true}};

// Takes the state by value, so the shared base stays as it is. Members in `changes` replace those
// of the same name and the rest remain.
json with(json state, const json& changes) {
  state.update(changes);
  return state;
}

// The command channel answers null by default, so this checks the bar as it looks without any
// state from the app.
TEST_F(Titlebar, StartsWithOnlyHelpAndInboxAndAsksForTheState) {
  open();
  const auto shown = bar();
  EXPECT_EQ(shown["back"], (json{{"shown", true}, {"enabled", false}, {"tip", "Atrás"}}));
  EXPECT_EQ(shown["forward"], (json{{"shown", true}, {"enabled", false}, {"tip", "Adelante"}}));
  for (const char* hidden : {"update", "lunas", "plus"}) EXPECT_FALSE(shown[hidden]["shown"]);
  EXPECT_EQ(shown["update"]["tip"], "Descargar actualización");
  EXPECT_EQ(shown["lunas"]["tip"], "Tus Varev");
  EXPECT_EQ(shown["plus"]["tip"], "Hazte VESPERIA+");
  EXPECT_EQ(shown["help"], (json{{"shown", true}, {"enabled", true}, {"tip", "Ayuda"}}));
  EXPECT_EQ(shown["inbox"], (json{{"shown", true}, {"enabled", true}, {"tip", "Notificaciones"}}));
  // The script reports a hidden badge as null, whatever text the element holds.
  EXPECT_EQ(shown["badge"], nullptr);
  EXPECT_EQ(shown["count"], "0");
  EXPECT_EQ(eval("document.documentElement.lang + ' ' + document.title"), "es VESPERIA");
  // The call reaches the test through the main loop, so it may not have been recorded yet when the
  // bar is read.
  ASSERT_TRUE(page_->wait_until([&] { return !commands().empty(); }));
  EXPECT_EQ(page_->commands()[0].command, "titlebar_state");
  EXPECT_EQ(page_->commands()[0].args, json::object());
  // A render of nothing, or of a state with members missing, never throws.
  for (const char* call : {"vesperiaTitlebar.render()", "vesperiaTitlebar.render(null)",
                           "vesperiaTitlebar.render({})"}) {
    // Goes past the fixture's eval so that a failure names the call that threw.
    EXPECT_TRUE(page_->eval(call)) << call;
  }
}

TEST_F(Titlebar, DrawsTheStateItGetsAtLoad) {
  PageOptions options;
  // Must be set before open(), since the page asks for its state while loading.
  options.command_answers["titlebar_state"] = with(kSignedIn, {{"unread", 4}, {"canGoBack", true}});
  open(options);
  // Nothing in the test calls render, so the badge can read 4 only through the page's own request.
  ASSERT_TRUE(page_->wait_for("document.getElementById('badge').textContent === '4'"));
  const auto shown = bar();
  EXPECT_TRUE(shown["back"]["enabled"]);
  // Four digits carry no thousands separator, as is usual in Spanish.
  EXPECT_EQ(shown["count"], "1840");
}

TEST_F(Titlebar, UnreadBadgeAndInboxTooltip) {
  open();
  struct Case {
    json unread;
    json badge;
    std::string tip;
  };
  // The badge stops at 9, so 10 already shows "9+", while the tooltip keeps the exact number. A
  // numeric string counts as its number; other text and null count as nothing unread.
  const Case cases[] = {
      {0, nullptr, "Notificaciones"},
      {5, "5", "Notificaciones (5 sin leer)"},
      {9, "9", "Notificaciones (9 sin leer)"},
      {10, "9+", "Notificaciones (10 sin leer)"},
      {999, "9+", "Notificaciones (999 sin leer)"},
      {"3", "3", "Notificaciones (3 sin leer)"},
      {"muchas", nullptr, "Notificaciones"},
      {nullptr, nullptr, "Notificaciones"},
  };
  // The cases share one page, so "muchas" also has to clear the badge that "3" left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unread.dump());
    const auto shown = render(with(kSignedIn, {{"unread", c.unread}}));
    EXPECT_EQ(shown["badge"], c.badge);
    EXPECT_EQ(shown["inbox"]["tip"], c.tip);
  }
}

// Being signed out hides both parts, whatever the balance and the plan say. Within a session the
// balance also needs a real number, while the plan button is shown either way and differs in light
// and tooltip.
TEST_F(Titlebar, BalanceAndPlanShowOnlyForASignedInUser) {
  open();
  struct Case {
    json changes;
    bool lunas_shown;
    std::string count;  // the chip's text, which keeps its last value while hidden
    bool plus_shown, lit;
    std::string plus_tip;
  };
  // Grouping starts at five digits: 1234 stays as it is and 12345 becomes "12.345". Unlike the
  // unread count, a balance given as a string is not accepted, yet a plan of 1 counts as lit.
  const Case cases[] = {
      {{{"lunas", 1234}}, true, "1234", true, false, "Hazte VESPERIA+"},
      {{{"lunas", 12345}, {"plus", true}}, true, "12.345", true, true, "Tu VESPERIA+"},
      {{{"lunas", 1234567}}, true, "1.234.567", true, false, "Hazte VESPERIA+"},
      {{{"lunas", 1000000000000}}, true, "1.000.000.000.000", true, false, "Hazte VESPERIA+"},
      {{{"lunas", 0}}, true, "0", true, false, "Hazte VESPERIA+"},
      {{{"lunas", nullptr}}, false, "0", true, false, "Hazte VESPERIA+"},
      {{{"lunas", "1234"}, {"plus", 1}}, false, "0", true, true, "Tu VESPERIA+"},
      {{{"lunas", 50}, {"signedIn", false}, {"plus", true}},
       false,
       "0",
       false,
       true,
       "Tu VESPERIA+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    // Hidden cases leave the chip's text alone, so it must start from a known value. In the
    // signed-out case the expected "0" then proves that 50 was not written.
    eval(render_call(with(kSignedIn, {{"lunas", 0}})));  // the chip's text back to "0"
    const auto shown = render(with(kSignedIn, c.changes));
    EXPECT_EQ(shown["lunas"]["shown"], c.lunas_shown);
    EXPECT_EQ(shown["count"], c.count);
    // The tooltip is checked only while the chip shows.
    if (c.lunas_shown) {
      EXPECT_EQ(shown["lunas"]["tip"], "Tus Varev: " + c.count);
    }
    EXPECT_EQ(shown["plus"]["shown"], c.plus_shown);
    EXPECT_EQ(shown["lit"], c.lit);
    EXPECT_EQ(shown["plus"]["tip"], c.plus_tip);
  }
}

TEST_F(Titlebar, UpdateButtonAndInstallingState) {
  open();
  auto shown = render(with(kSignedIn, {{"update", "0.2.0"}}));
  EXPECT_EQ(shown["update"], (json{{"shown", true},
                                   {"enabled", true},
                                   {"tip", "Descargar actualización (versión 0.2.0)"}}));
  EXPECT_EQ(eval("getComputedStyle(document.getElementById('update')).opacity"), "1");
  // The version is still set while installing; the updating flag takes precedence, disabling the
  // button, dimming it and changing its tooltip.
  shown = render(with(kSignedIn, {{"update", "0.2.0"}, {"updating", true}}));
  EXPECT_EQ(shown["update"],
            (json{{"shown", true}, {"enabled", false}, {"tip", "Instalando la actualización…"}}));
  EXPECT_EQ(eval("getComputedStyle(document.getElementById('update')).opacity"), "0.6");
  // Null, an empty string and false all mean that there is no update.
  for (const json& none : {json(nullptr), json(""), json(false)}) {
    EXPECT_FALSE(render(with(kSignedIn, {{"update", none}}))["update"]["shown"]) << none;
  }
}

TEST_F(Titlebar, HistoryButtonsAndTheInactiveLook) {
  open();
  // The resting looks, without waiting for transitions.
  eval(
      "document.head.insertAdjacentHTML('beforeend', "
      "'<style>* { transition: none !important; }</style>')");
  // Only back is enabled here, so the two history buttons are shown to follow separate members.
  auto shown = render(with(kSignedIn, {{"canGoBack", true}, {"plus", true}}));
  EXPECT_TRUE(shown["back"]["enabled"]);
  EXPECT_FALSE(shown["forward"]["enabled"]);
  EXPECT_FALSE(shown["inactive"]);
  EXPECT_EQ(settled("help", "color", "rgb(187, 180, 202)"), "rgb(187, 180, 202)");  // muted
  EXPECT_EQ(settled("plus", "opacity", "1"), "1");

  // Built from the base state again, so back returns to disabled while forward becomes enabled.
  shown = render(with(kSignedIn, {{"canGoForward", true}, {"active", false}, {"plus", true}}));
  EXPECT_FALSE(shown["back"]["enabled"]);
  EXPECT_TRUE(shown["forward"]["enabled"]);
  EXPECT_TRUE(shown["inactive"]);
  EXPECT_EQ(settled("help", "color", "rgb(147, 139, 168)"), "rgb(147, 139, 168)");  // subtle
  // Back is disabled in this state, and a disabled button keeps its own colour instead of taking
  // the inactive one.
  EXPECT_EQ(settled("back", "color", "rgb(61, 49, 80)"), "rgb(61, 49, 80)");  // still night-500
  EXPECT_EQ(settled("lunas", "opacity", "0.7"), "0.7");
  EXPECT_EQ(settled("plus", "opacity", "0.7"), "0.7");
}

// Clicks and focus share one ordered list of actions, so the test compares whole sequences. That
// catches a missing, doubled or misplaced action alike.
TEST_F(Titlebar, EveryClickAndTheWindowsFocusAreSent) {
  open();
  // Back, forward and update must be enabled here, since click() on a disabled button does
  // nothing.
  render(with(kSignedIn, {{"canGoBack", true}, {"canGoForward", true}, {"update", "0.2.0"}}));
  for (const char* id : {"back", "forward", "update", "lunas", "plus", "help", "inbox"}) {
    eval("document.getElementById('" + std::string(id) + "').click()");
  }
  // Focus that comes without a press is reported straight away, so the native side can hand it
  // back.
  eval("window.dispatchEvent(new FocusEvent('focus'))");
  const std::vector<std::string> expected{"back", "forward", "update", "lunas",
                                          "plus", "help",    "inbox",  "focus"};
  // Waits for at least the expected number; the exact comparison after it then catches surplus
  // actions.
  ASSERT_TRUE(page_->wait_until([&] { return actions().size() >= expected.size(); }));
  EXPECT_EQ(actions(), expected);

  // Focus that comes with a press is handed back only once the click has been sent.
  eval(
      "document.getElementById('help').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
      "window.dispatchEvent(new FocusEvent('focus'))");
  // The condition never holds, so this is a plain 400 ms pause that keeps the main loop running.
  // It gives a focus action sent too early time to arrive.
  page_->wait_until([] { return false; }, 400ms);
  EXPECT_EQ(actions().size(), expected.size());
  eval(
      "const help = document.getElementById('help');"
      "help.dispatchEvent(new MouseEvent('mouseup', {bubbles: true})); help.click()");
  // Two more are due: the click's own action and the focus that was held back during the press.
  ASSERT_TRUE(page_->wait_until([&] { return actions().size() >= expected.size() + 2; }));
  const auto sent = actions();
  // The order matters: handing the focus back before the click was sent could disturb the press
  // still under way.
  EXPECT_EQ(std::vector(sent.end() - 2, sent.end()), (std::vector<std::string>{"help", "focus"}));

  // A disabled button sends nothing.
  render(kSignedIn);
  eval("document.getElementById('back').click()");
  // This click is a marker. Once its action has arrived, one from the disabled button before it
  // would have arrived too, so no pause is needed.
  eval("document.getElementById('help').click()");
  ASSERT_TRUE(page_->wait_until([&] { return actions().size() > expected.size() + 2; }));
  EXPECT_EQ(actions().back(), "help");
  // Eight from the first round, two from the press and one from the marker click make 11.
  EXPECT_EQ(actions().size(), expected.size() + 3);
}

// Covers the keyboard mode of the bar: focusButton starts it, Tab past an end or Escape reports
// how the user leaves, and a pointer press ends it.
TEST_F(Titlebar, TheKeyboardKeepsTheFocusAndLeavesPastEitherEndOrWithEscape) {
  open();
  render(kSignedIn);
  // Brought by the keyboard: the first reachable button (back and forward are disabled, the
  // update hidden) takes the focus, and the focus is not handed back.
  eval("vesperiaTitlebar.focusButton('first')");
  // The signed-in state carries a balance, so its chip is the first button that can take the
  // focus.
  EXPECT_EQ(eval("document.activeElement.id"), "lunas");
  EXPECT_EQ(eval("document.body.classList.contains('keys')"), true);  // the ring's rule
  eval("window.dispatchEvent(new FocusEvent('focus'))");
  // Pauses as above, since the absence of a message cannot be waited for.
  page_->wait_until([] { return false; }, 400ms);
  EXPECT_TRUE(actions().empty());

  // Sends the key to the focused element and lets it bubble to the page's handlers. A scripted key
  // does not move the focus itself, so each test step places it explicitly.
  const auto key = [&](const std::string& name, bool shift) {
    eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: '" + name +
         "', shiftKey: " + (shift ? "true" : "false") + ", bubbles: true, cancelable: true}))");
  };
  // Inside the row, Tab is the engine's own; past either end the native side takes over.
  eval("document.getElementById('plus').focus()");
  // Neither direction may send anything from the middle of the row; the three expected actions
  // below leave no room for these two.
  key("Tab", false);
  key("Tab", true);
  // Inbox is the last button, so Tab from here runs past the end and gives "keyboard-next".
  eval("vesperiaTitlebar.focusButton('last')");
  EXPECT_EQ(eval("document.activeElement.id"), "inbox");
  key("Tab", false);
  eval("document.getElementById('lunas').focus()");
  // Lunas is the first reachable button, so Shift+Tab from it gives "keyboard-previous".
  key("Tab", true);
  // Escape leaves from any place in the row; here the focus is still on the first button.
  key("Escape", false);
  const std::vector<std::string> expected{"keyboard-next", "keyboard-previous", "keyboard-leave"};
  ASSERT_TRUE(page_->wait_until([&] { return actions().size() >= expected.size(); }));
  EXPECT_EQ(actions(), expected);

  // A press of the pointer ends it: the focus goes back to the site again.
  eval(
      "const help = document.getElementById('help');"
      "help.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
      "window.dispatchEvent(new FocusEvent('focus'));"
      "help.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}))");
  // The same focus event was kept back in keyboard mode; after the press it is sent again.
  ASSERT_TRUE(page_->wait_until([&] { return actions().size() > expected.size(); }));
  EXPECT_EQ(actions().back(), "focus");
}

// Presses the primary button at (x, y) of the page, moves it by `dx` and lets go, as events.
std::string drag_script(const std::string& target, int dx) {
  // `target` is a JavaScript expression for the element. With a dx of 40 the press is 2 px inside
  // its left edge, and the move and release are at 42 px. The buttons value is 1 while held and 0
  // on release, as a real mouse reports it.
  return "(() => { const t = " + target +
         "; const r = t.getBoundingClientRect();"
         "const at = (x, buttons, type) => t.dispatchEvent(new MouseEvent(type, {bubbles: true,"
         " button: 0, buttons, clientX: x, clientY: r.top + 4, screenX: x, screenY: r.top + 4}));"
         "at(r.left + 2, 1, 'mousedown'); at(r.left + 2 + " +
         std::to_string(dx) + ", 1, 'mousemove'); at(r.left + 2 + " + std::to_string(dx) +
         ", 0, 'mouseup'); })()";
}

TEST_F(Titlebar, TheEmptyBarDragsAndMaximisesButTheButtonsDoNot) {
  open();
  render(kSignedIn);
  const std::string bar = "document.getElementById('bar')";
  const std::string button = "document.getElementById('help')";
  // Keeps just the window commands, because the page sends its own title bar commands on the same
  // channel.
  const auto shell_commands = [&] {
    std::vector<std::string> sent;
    for (const auto& c : commands()) {
      if (c.starts_with("window.")) sent.push_back(c);
    }
    return sent;
  };

  eval(drag_script(bar, 1));  // a twitch is no drag
  // The gestures that must send nothing come first, so a command they caused by mistake would
  // stand ahead of the two expected ones and break the comparison.
  eval(drag_script(button, 40));
  eval(button + ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true, detail: 2}))");
  eval(drag_script(bar, 40));
  eval(bar + ".dispatchEvent(new MouseEvent('dblclick', {bubbles: true, detail: 2}))");
  ASSERT_TRUE(page_->wait_until([&] { return shell_commands().size() >= 2; }));
  EXPECT_EQ(shell_commands(),
            (std::vector<std::string>{"window.start_dragging", "window.toggle_maximize"}));
}

TEST_F(Titlebar, NoContextMenuAnywhere) {
  open();
  for (const char* target :
       {"document.body", "document.getElementById('help')", "document.getElementById('badge')"}) {
    // dispatchEvent returns false when a handler cancelled the event, so the negation is true
    // exactly where the menu is suppressed. The event has to be cancelable for this to work.
    EXPECT_EQ(eval("!" + std::string(target) +
                   ".dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: "
                   "true, button: 2}))"),
              true)
        << target;
  }
}

constexpr const char* kMotionScript = R"js((() => {
  const plus = document.getElementById("plus");
  const gem = getComputedStyle(plus.querySelector("svg"));
  const glow = getComputedStyle(plus.querySelector(".glow"));
  const help = getComputedStyle(document.getElementById("help"));
  return { gem: gem.animationName + " " + gem.animationDuration,
           glow: glow.animationName + " " + glow.animationDuration,
           fade: help.transitionDuration };
})())js";

// Checks names and durations from the computed style, first with the plan lit, then unlit, then
// lit under reduced motion in a new view.
TEST_F(Titlebar, TheLitPlanAnimatesUnlessMotionIsReduced) {
  open();
  render(with(kSignedIn, {{"plus", true}}));
  // The fade has two durations because the button's transition covers two properties.
  EXPECT_EQ(eval(kMotionScript),
            (json{{"gem", "flicker 5s"}, {"glow", "breathe 5s"}, {"fade", "0.12s, 0.12s"}}));
  render(kSignedIn);
  EXPECT_EQ(eval(kMotionScript)["gem"], "none 0s");

  PageOptions reduced;
  reduced.reduced_motion = true;
  // Reduced motion is chosen when the view is created, so the page has to be opened again.
  open(reduced);
  render(with(kSignedIn, {{"plus", true}}));
  const auto motion = eval(kMotionScript);
  // rfind with position 0 tests for a prefix: the animation's name must be "none", while the
  // duration after it is left open.
  EXPECT_EQ(motion["gem"].get<std::string>().rfind("none", 0), 0u) << motion;
  EXPECT_EQ(motion["glow"].get<std::string>().rfind("none", 0), 0u) << motion;
  EXPECT_EQ(motion["fade"], "0s") << motion;
}

// Each lit animation played through one 5 s cycle, 10 ms at a time, beside the curve it draws:
// the gem's flicker (linear) and the glow's breathing (ease-in-out) through their keyframes.
// Reports the largest gap between the two, the lowest and highest opacity shown and how often
// the shown value changes.
constexpr const char* kCurvesScript = R"js((() => {
  const easeInOut = (x) => {  // cubic-bezier(0.42, 0, 0.58, 1), solved for its time
    const at = (t, a, b) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t * t * b + t ** 3;
    let low = 0, high = 1;
    for (let i = 0; i < 50; ++i) {
      const t = (low + high) / 2;
      if (at(t, 0.42, 0.58) < x) low = t; else high = t;
    }
    return at((low + high) / 2, 0, 1);
  };
  const curve = (keyframes, easing, percent) => {
    for (let i = 1; i < keyframes.length; ++i) {
      const [a, from] = keyframes[i - 1], [b, to] = keyframes[i];
      if (percent <= b) return from + (to - from) * easing((percent - a) / (b - a));
    }
    return keyframes[keyframes.length - 1][1];
  };
  const played = (element, keyframes, easing) => {
    const [animation] = element.getAnimations();
    animation.pause();
    let gap = 0, low = 1, high = 0, changes = 0, last = null;
    for (let ms = 0; ms < 5000; ms += 10) {
      animation.currentTime = ms;
      const shown = Number(getComputedStyle(element).opacity);
      gap = Math.max(gap, Math.abs(shown - curve(keyframes, easing, ms / 50)));
      low = Math.min(low, shown);
      high = Math.max(high, shown);
      if (last !== null && shown !== last) ++changes;
      last = shown;
    }
    return { gap: Math.round(gap * 1000) / 1000, low, high, changes };
  };
  const plus = document.getElementById("plus");
  return {
    gem: played(plus.querySelector("svg"),
                [[0, 1], [61, 1], [62, 0.6], [63.5, 1], [65, 0.7], [66, 1], [100, 1]], (x) => x),
    glow: played(plus.querySelector(".glow"), [[0, 0.55], [50, 0.9], [62, 0.3], [100, 0.55]],
                 easeInOut),
  };
})())js";

// The engine draws a frame only when a shown value changes: the curves are held steps, close to
// them all the way and reaching every keyframe's opacity, not a new value at every frame.
TEST_F(Titlebar, TheLitPlanDrawsItsCurvesInAFewSteps) {
  open();
  render(with(kSignedIn, {{"plus", true}}));
  // The script pauses each animation and sets its time by hand, so the result does not depend on
  // real time. A cycle of 5000 ms makes 50 ms one percent: sample 3100 is 62 %, the gem's lowest
  // point.
  const auto curves = eval(kCurvesScript);
  const auto& gem = curves["gem"];
  const auto& glow = curves["glow"];
  // The limit allows for held steps. From 61 % to 62 % the curve falls from 1 to 0.6, so at 61.75
  // % it is at 0.7, and a step already holding 0.6 is 0.1 away.
  EXPECT_LE(gem["gap"].get<double>(), 0.101) << curves;  // its dips last 50 to 75 ms
  EXPECT_LE(glow["gap"].get<double>(), 0.026) << curves;
  // The extremes must match the keyframes, so the steps may not flatten the dips or the peaks.
  EXPECT_NEAR(gem["low"].get<double>(), 0.6, 1e-4) << curves;
  EXPECT_NEAR(gem["high"].get<double>(), 1, 1e-4) << curves;
  EXPECT_NEAR(glow["low"].get<double>(), 0.3, 1e-4) << curves;
  EXPECT_NEAR(glow["high"].get<double>(), 0.9, 1e-4) << curves;
  // Each animation is sampled 500 times, and a smoothly moving glow would change at nearly every
  // sample. The limit is for both animations together.
  EXPECT_LE(gem["changes"].get<int>() + glow["changes"].get<int>(), 40) << curves;
}

// Where the app answers that it paints the lit gem and its glow, the page tells it where they
// are and how they step (from its own stylesheet), and hides its own; without that answer it
// keeps painting them.
constexpr const char* kLayersScript = R"js((() => {
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { right: document.documentElement.clientWidth - r.right, top: r.top, width: r.width, height: r.height };
  };
  const plus = document.getElementById("plus");
  const gem = plus.querySelector("svg"), glow = plus.querySelector(".glow");
  const look = (e) => getComputedStyle(e).visibility + " " + getComputedStyle(e).animationName;
  return { gem: box(gem), glow: box(glow), looks: look(gem) + ", " + look(glow) };
})())js";

TEST_F(Titlebar, TheLitGemIsLeftToTheAppThatPaintsIt) {
  // Later reports replace earlier ones, so the last call on the channel is what the app would go
  // by.
  const auto last_report = [&] {
    json report;
    for (const auto& call : page_->commands()) {
      if (call.command == "titlebar_gem") report = call.args;
    }
    return report;
  };
  // Reports arrive some time after the render that causes them, so this polls the latest one.
  const auto reported = [&](const char* member, const json& value) {
    return page_->wait_until([&] { return last_report().value(member, json()) == value; });
  };

  open();
  render(with(kSignedIn, {{"plus", true}}));
  ASSERT_TRUE(reported("lit", true));
  // The default null answer is no promise to paint, so the page keeps both layers visible and
  // animated even though it has sent its report.
  EXPECT_EQ(eval(kLayersScript)["looks"], "visible flicker, visible breathe");

  PageOptions painted;
  painted.command_answers["titlebar_gem"] = true;
  open(painted);
  ASSERT_TRUE(reported("lit", false));  // told at once, before any state comes
  render(with(kSignedIn, {{"plus", true}}));
  ASSERT_TRUE(reported("lit", true));
  // The class is set once the app's answer has come back, which may be after the report was
  // recorded. Reading the layers earlier could still find them visible.
  ASSERT_TRUE(page_->wait_for("document.body.classList.contains('app-gem')"));
  const auto layers = eval(kLayersScript);
  // Hidden layers also stop animating; otherwise the engine would go on working on something
  // nobody sees.
  EXPECT_EQ(layers["looks"], "hidden none, hidden none");
  auto report = last_report();
  // The boxes are measured from the right edge of the page, and the report must equal what the
  // page measures itself. Hiding by visibility keeps the layout, so they can still be measured.
  EXPECT_EQ(report["gem"], layers["gem"]);
  EXPECT_EQ(report["glow"], layers["glow"]);
  // In milliseconds, matching the 5 s of the stylesheet's animations.
  EXPECT_EQ(report["cycle"], 5000);
  EXPECT_EQ(report["dim"], false);
  // The stylesheet's held steps, in cycle order, from 0 % (the 100 % keyframe is the same).
  const auto& gem_steps = report["gemSteps"];
  ASSERT_EQ(gem_steps.size(), 9u) << gem_steps;
  EXPECT_EQ(gem_steps[0], json::array({0, 1}));
  // Each step is a pair of offset and opacity, with the offset as a share of the cycle: 0.6175 of
  // 5000 ms is 3087.5 ms, where the gem's first dip to 0.6 begins.
  EXPECT_NEAR(gem_steps[2][0].get<double>(), 0.6175, 1e-9);
  EXPECT_EQ(gem_steps[2][1], 0.6);
  const auto& glow_steps = report["glowSteps"];
  // With the gem's nine steps, this gives at most 8 + 24 = 32 changes within a cycle, under the
  // limit of 40 in the test above.
  ASSERT_EQ(glow_steps.size(), 25u) << glow_steps;
  // The glow's peak is held from 40.63 % of the cycle, ahead of the 50 % keyframe that it stands
  // for.
  EXPECT_NEAR(glow_steps[7][0].get<double>(), 0.4063, 1e-9);
  EXPECT_EQ(glow_steps[7][1], 0.9);

  // An inactive window dims the gem but leaves it lit, so the app has to be told separately.
  render(with(kSignedIn, {{"plus", true}, {"active", false}}));
  EXPECT_TRUE(reported("dim", true));
  render(kSignedIn);
  EXPECT_TRUE(reported("lit", false));
  // Once unlit, the report carries no boxes or steps, just the one member.
  EXPECT_EQ(last_report(), (json{{"lit", false}}));

  // Without motion each layer holds its resting opacity.
  PageOptions still = painted;
  still.reduced_motion = true;
  open(still);
  render(with(kSignedIn, {{"plus", true}}));
  ASSERT_TRUE(reported("lit", true));
  report = last_report();
  // A single step at offset 0 holds for good, and a cycle of 0 goes with it. The glow rests at
  // 0.7, a value of its own and not the 0.55 its animation starts from.
  EXPECT_EQ(report["gemSteps"], json::parse("[[0, 1]]"));
  EXPECT_EQ(report["glowSteps"], json::parse("[[0, 0.7]]"));
  EXPECT_EQ(report["cycle"], 0);
}

}  // namespace
}  // namespace pages
