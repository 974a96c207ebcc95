// System-wide key chords: parsing their text, and the service that reserves them for the
// application and reports each press and release.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/api/result.h"

namespace shell {

namespace modifier {
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kControl = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kSuper = 8;
}  // namespace modifier

// A parsed chord: modifier bits and one key, named by its KeyboardEvent code ("KeyA", "F8").
struct Chord {
  std::uint8_t modifiers = 0;
  std::string key;
  bool operator==(const Chord&) const = default;
};

// Tokens joined by "+", without regard to case: any number of modifiers and exactly one key.
Result<Chord> parse_chord(std::string_view text);
// The canonical text, e.g. "Control+Shift+KeyA".
std::string chord_text(const Chord& chord);

struct ShortcutEvent {
  enum class State { Pressed, Released };
  Chord chord;
  State state = State::Pressed;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Called on the user-interface thread for each press and each release of a registered chord.
  virtual void set_handler(std::function<void(const ShortcutEvent&)> handler) = 0;
  // Reserves the chord for the application. `done` gets the outcome on the user-interface thread,
  // at once or once the desktop has answered (which may ask the user first): an error when the
  // system or another program refuses, or the desktop does not answer in time. A registration
  // still pending when unregister_all is called is given up; its `done` is never called.
  virtual void register_chord(const Chord& chord, std::function<void(const Status&)> done) = 0;
  virtual bool is_registered(const Chord& chord) = 0;
  virtual Status unregister_all() = 0;
};

}  // namespace shell
