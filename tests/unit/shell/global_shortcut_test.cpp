/*
 * Checks how shortcut text becomes a chord, a set of modifier bits plus one key name, and how a
 * chord becomes text again. Good texts go through parse_chord and are compared as whole chords,
 * bad ones by their exact error message, and the last test sends a parsed chord through chord_text
 * and back. The tests share no state, so each table can grow on its own.
 */
#include "shell/core/global_shortcut.h"

#include <gtest/gtest.h>

namespace {

using shell::Chord;
namespace mod = shell::modifier;

TEST(ParseChord, ModifiersKeysAndShortForms) {
  struct Case {
    const char* text;
    Chord chord;
  };
  // Names are read without regard to case, and short forms end in the full key name: "CTRL+1" and
  // "Control+Digit1" both give kControl with Digit1. CommandOrControl and its variants give
  // kControl, while Command and Cmd alone give kSuper.
  const Case cases[] = {
      {"F8", {0, "F8"}},
      {"f24", {0, "F24"}},
      {"Shift+A", {mod::kShift, "KeyA"}},
      {"ctrl+keyz", {mod::kControl, "KeyZ"}},
      {"Control+Digit1", {mod::kControl, "Digit1"}},
      {"CTRL+1", {mod::kControl, "Digit1"}},
      {"Alt+Space", {mod::kAlt, "Space"}},
      {"Option+Enter", {mod::kAlt, "Enter"}},
      {"Super+Tab", {mod::kSuper, "Tab"}},
      {"Command+Escape", {mod::kSuper, "Escape"}},
      {"Cmd+Esc", {mod::kSuper, "Escape"}},
      {"CommandOrControl+ArrowUp", {mod::kControl, "ArrowUp"}},
      {"CommandOrCtrl+Up", {mod::kControl, "ArrowUp"}},
      {"CmdOrCtrl+PageUp", {mod::kControl, "PageUp"}},
      {"CmdOrControl+pagedown", {mod::kControl, "PageDown"}},
      {"Numpad0", {0, "Numpad0"}},
      {"num7", {0, "Numpad7"}},
      {"AudioVolumeUp", {0, "AudioVolumeUp"}},
      {"VolumeMute", {0, "AudioVolumeMute"}},
      {"MediaPlayPause", {0, "MediaPlayPause"}},
      {"mediaprevtrack", {0, "MediaTrackPrevious"}},
      {"Ctrl+Alt+Shift+Super+Backquote",
       {mod::kControl | mod::kAlt | mod::kShift | mod::kSuper, "Backquote"}},
      // A modifier named twice, or by two of its names, is one modifier.
      {"Ctrl+Control+F1", {mod::kControl, "F1"}},
      // The key may stand anywhere among the modifiers.
      {"F2+Shift", {mod::kShift, "F2"}},
      {"Ctrl+/", {mod::kControl, "Slash"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = shell::parse_chord(c.text);
    // A failed parse ends the test here, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, c.chord);
  }
}

TEST(ParseChord, BadTextsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A fault in the structure quotes the whole text, an unknown name just its own part. Function
  // keys stop at F24, and spaces are not trimmed.
  const Case cases[] = {
      {"", "the shortcut is empty"},
      {"A+B", "the shortcut \"A+B\" names more than one key"},
      {"Ctrl+F8+F9", "the shortcut \"Ctrl+F8+F9\" names more than one key"},
      {"Ctrl+Shift", "the shortcut \"Ctrl+Shift\" names no key"},
      {"Ctrl+Banana", "unknown key or modifier \"Banana\""},
      {"F25", "unknown key or modifier \"F25\""},
      {"F0", "unknown key or modifier \"F0\""},
      {"Ctrl++A", "the shortcut \"Ctrl++A\" has an empty part"},
      {"F8+", "the shortcut \"F8+\" has an empty part"},
      {" F8", "unknown key or modifier \" F8\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = shell::parse_chord(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, c.error);
  }
}

TEST(ParseChord, CanonicalTextParsesBackToTheSameChord) {
  for (const char* text : {"F8", "cmdorctrl+shift+a", "Alt+Super+Num3", "Ctrl+Alt+Delete"}) {
    const auto chord = shell::parse_chord(text);
    ASSERT_TRUE(chord);
    // Chords are compared, not texts, since the canonical spelling may differ from the one given.
    const auto again = shell::parse_chord(shell::chord_text(*chord));
    ASSERT_TRUE(again) << shell::chord_text(*chord);
    EXPECT_EQ(*again, *chord);
  }
}

}  // namespace
