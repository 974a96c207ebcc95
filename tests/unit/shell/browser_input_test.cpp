// What the browser keys, Ctrl with the wheel and the context menu do in a web view, whichever
// backend names the keys and the engine's menu entries.
#include <gtest/gtest.h>

#include <vector>

#include "shell/core/browser_keys.h"
#include "shell/core/context_menu_policy.h"

namespace {

using shell::BrowserAction;
using shell::BrowserKey;
using shell::KeyModifiers;

TEST(BrowserKeys, EachKeyDoesWhatABrowsersDoes) {
  constexpr KeyModifiers none{}, ctrl{.control = true}, shift{.shift = true};
  constexpr KeyModifiers ctrl_shift{.control = true, .shift = true};
  // `other` stands for a held modifier besides Ctrl and Shift; in this table it always leaves the
  // key to the page.
  constexpr KeyModifiers ctrl_alt{.control = true, .other = true}, alt{.other = true};
  struct Case {
    BrowserKey key;
    KeyModifiers modifiers;
    std::optional<BrowserAction> reload_and_zoom;  // both enabled
  };
  // Shift changes a reload into one that bypasses the cache but makes no difference to Plus. F5
  // works without Ctrl, whereas R and the zoom keys need it.
  const Case cases[] = {
      {BrowserKey::F5, none, BrowserAction::Reload},
      {BrowserKey::F5, ctrl, BrowserAction::Reload},
      {BrowserKey::F5, shift, BrowserAction::ReloadBypassingCache},
      {BrowserKey::F5, ctrl_shift, BrowserAction::ReloadBypassingCache},
      {BrowserKey::F5, alt, std::nullopt},
      {BrowserKey::R, ctrl, BrowserAction::Reload},
      {BrowserKey::R, ctrl_shift, BrowserAction::ReloadBypassingCache},
      {BrowserKey::R, none, std::nullopt},  // typing an r
      {BrowserKey::R, shift, std::nullopt},
      {BrowserKey::R, ctrl_alt, std::nullopt},
      {BrowserKey::Plus, ctrl, BrowserAction::ZoomIn},
      {BrowserKey::Plus, ctrl_shift, BrowserAction::ZoomIn},  // plus is shifted on many layouts
      {BrowserKey::Equal, ctrl, BrowserAction::ZoomIn},
      {BrowserKey::KeypadAdd, ctrl, BrowserAction::ZoomIn},
      {BrowserKey::Minus, ctrl, BrowserAction::ZoomOut},
      {BrowserKey::KeypadSubtract, ctrl, BrowserAction::ZoomOut},
      {BrowserKey::Zero, ctrl, BrowserAction::ResetZoom},
      {BrowserKey::KeypadZero, ctrl, BrowserAction::ResetZoom},
      {BrowserKey::Plus, none, std::nullopt},
      {BrowserKey::Minus, ctrl_alt, std::nullopt},  // AltGr layouts' own characters
      {BrowserKey::Other, ctrl, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "key " << static_cast<int>(c.key) << " ctrl " << c.modifiers.control
                 << " shift " << c.modifiers.shift << " other " << c.modifiers.other);
    EXPECT_EQ(shell::browser_key_action(c.key, c.modifiers, true, true), c.reload_and_zoom);
    // False for zoom actions and also for keys without an action. For the latter both checks below
    // expect nothing, because the table's own value is already empty.
    const bool reloads = c.reload_and_zoom == BrowserAction::Reload ||
                         c.reload_and_zoom == BrowserAction::ReloadBypassingCache;
    // Each half alone: the other half's keys go to the page.
    EXPECT_EQ(shell::browser_key_action(c.key, c.modifiers, true, false),
              reloads ? c.reload_and_zoom : std::nullopt);
    EXPECT_EQ(shell::browser_key_action(c.key, c.modifiers, false, true),
              reloads ? std::nullopt : c.reload_and_zoom);
  }
}

// The second argument switches zooming on, and even then Ctrl must be the only modifier held:
// Shift or another one beside it leaves the wheel alone.
TEST(BrowserKeys, TheWheelZoomsWithCtrlAlone) {
  EXPECT_TRUE(shell::wheel_zooms({.control = true}, true));
  EXPECT_FALSE(shell::wheel_zooms({.control = true}, false));
  EXPECT_FALSE(shell::wheel_zooms({}, true));
  EXPECT_FALSE(shell::wheel_zooms({.control = true, .shift = true}, true));
  EXPECT_FALSE(shell::wheel_zooms({.control = true, .other = true}, true));
}

TEST(BrowserKeys, ATouchpadsSmallDeltasAddUpToOneStepEach) {
  // One object takes all the events below, so each expected value depends on the ones before it.
  shell::ZoomScroll scroll;
  EXPECT_EQ(scroll.scrolled(0.4), 0);
  EXPECT_EQ(scroll.scrolled(0.4), 0);
  // The sum reaches 1.2, which passes 1.0, so one step is reported and the sum starts again from
  // zero. Positive deltas scroll down and give -1.
  EXPECT_EQ(scroll.scrolled(0.4), -1) << "scrolling down zooms out";
  EXPECT_EQ(scroll.scrolled(-0.6), 0) << "what went past the step is not carried";
  // Counted from zero, -0.6 twice makes -1.2 and one step in; the 0.2 left over before was
  // dropped.
  EXPECT_EQ(scroll.scrolled(-0.6), 1);
  EXPECT_EQ(scroll.scrolled(-3.0), 1) << "one step per event at most, as a notch";
  // Returns 0 only because the rest of the -3.0 was dropped: with -2.0 carried over, the sum would
  // be -1.1 and cause a step.
  EXPECT_EQ(scroll.scrolled(0.9), 0);
  EXPECT_EQ(scroll.scrolled(-0.9), 0) << "back and forth never zooms";
}

TEST(ContextMenuPolicy, KeepsTheUsersEntriesWithOneSeparatorBetweenGroups) {
  using K = shell::MenuEntryKind;
  struct Case {
    const char* what;
    std::vector<K> menu;
    bool developer_tools;
    // One flag for each menu entry, in the same order.
    std::vector<bool> kept;
  };
  // A separator survives only between two kept entries, and only one for each gap. In the third
  // case the separator after the first Media entry stands for the whole gap, so those around the
  // dropped Other entry go. When the inspector is dropped, the separator before it goes as well.
  const Case cases[] = {
      {"a link's menu",
       {K::Other, K::Other, K::Separator, K::Copying, K::Separator, K::Other},
       false,
       {false, false, false, true, false, false}},
      {"editing and spelling",
       {K::Spelling, K::Spelling, K::Separator, K::Editing, K::Editing, K::Separator, K::Editing},
       false,
       {true, true, true, true, true, true, true}},
      {"separators in a row and at the ends",
       {K::Separator, K::Media, K::Separator, K::Separator, K::Other, K::Separator, K::Media,
        K::Separator},
       false,
       {false, true, true, false, false, false, true, false}},
      {"the inspector without developer tools",
       {K::Editing, K::Separator, K::Inspector},
       false,
       {true, false, false}},
      {"the inspector with them",
       {K::Editing, K::Separator, K::Inspector},
       true,
       {true, true, true}},
      {"nothing of the user's", {K::Other, K::Separator, K::Other}, true, {false, false, false}},
      {"empty", {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shell::kept_menu_entries(c.menu, c.developer_tools), c.kept);
  }
}

}  // namespace
