// The minimise, maximise/restore and close buttons painted in the strip at the top right of the
// main window: their geometry by scale, which button a point is on, the press/hover/leave state
// and the command a click gives, their colours and glyphs. The decisions are free of any toolkit:
// a backend feeds them its pointer input and paints what they describe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/api/shell.h"
#include "window/frame.h"

namespace vesperia::caption {

// The buttons, left to right, by the hit-test codes that also name them in the state.
enum class Button : std::uint8_t { Minimize = 8, Maximize = 9, Close = 20 };
inline constexpr Button kButtons[] = {Button::Minimize, Button::Maximize, Button::Close};

// Lengths in device pixels for a window scale (a scale below 1 counts as 1).
struct Metrics {
  double scale = 1;
  std::uint32_t button_width = 0;  // 46 DIP
  std::uint32_t height = 0;        // 36 DIP
  std::uint32_t em = 0;            // the glyphs' 10 DIP em
  std::uint32_t line = 0;          // the bottom line: max(1, floor(scale))
  bool operator==(const Metrics&) const = default;
};
Metrics metrics(double scale);

// The button under a point in client coordinates, if the point is inside the strip.
std::optional<Button> button_at(const frame::CaptionRect& strip, std::int64_t x, std::int64_t y);

// What the pointer has done to the buttons, kept on the user-interface thread.
struct Interaction {
  std::optional<Button> pressed;
  std::optional<Button> hovered;
  bool leave_requested = false;
  bool operator==(const Interaction&) const = default;
};

enum class Command { Minimize, Maximize, Restore, Close };

// What one pointer event asks of the window.
struct Outcome {
  bool repaint = false;      // the strip must be painted again
  bool handled = false;      // consumed: the platform's default handling must not run
  bool track_leave = false;  // ask the platform for one notice when the pointer leaves
  std::optional<Command> command;
  bool operator==(const Outcome&) const = default;
};

// Pointer moved to `hit` (none: off the buttons).
Outcome on_move(Interaction& state, std::optional<Button> hit);
// Primary button pressed (a double click's second press included).
Outcome on_press(Interaction& state, std::optional<Button> hit);
// Primary button released: acts when it is released on the button it was pressed on.
Outcome on_release(Interaction& state, std::optional<Button> hit, bool maximized);
// Secondary button pressed or released: swallowed on a button, so no window menu opens.
Outcome on_secondary(std::optional<Button> hit);
// Pointer left the strip: forgets everything.
Outcome on_leave(Interaction& state);

Command command_for(Button button, bool maximized);

// Glyphs, named by their code points in the system's icon font.
enum class Glyph : std::uint16_t {
  Minimize = 0xE921,
  Maximize = 0xE922,
  Restore = 0xE923,
  Close = 0xE8BB,
};
Glyph glyph_for(Button button, bool maximized);

inline constexpr shell::Color kStripBackground{0x14, 0x0B, 0x1E, 255};
inline constexpr shell::Color kBottomLine{0x25, 0x1B, 0x31, 255};

struct Look {
  std::optional<shell::Color> fill;  // none: the strip's background shows
  shell::Color glyph;
  Glyph shape = Glyph::Minimize;
  bool operator==(const Look&) const = default;
};
// How one button looks: pressed wins over hovered; unfilled glyphs dim while the window is not
// in the foreground.
Look look(Button button, const Interaction& state, bool foreground, bool maximized);

// The keyboard focus ring: the title bar's focus colour, 2 DIP wide, 2 DIP inside the button.
inline constexpr shell::Color kFocusRing{0x48, 0xD7, 0xFF, 255};

// The whole strip as drawing commands, from the strip's top-left corner; `focused` is the button
// the keyboard is on.
shell::Drawing paint_strip(const Metrics& metrics, std::uint32_t width, const Interaction& state,
                           bool foreground, bool maximized,
                           std::optional<Button> focused = std::nullopt);

// What a screen reader calls each button.
std::string accessible_name(Button button, bool maximized);
// The buttons as push buttons for assistive technology and the keyboard, from the strip's
// top-left corner, left to right.
std::vector<shell::OverlayControl> controls(const Metrics& metrics, bool maximized);

// Puts the strip where caption_rect says (or takes it away when there is none) and paints it
// again. Called by layout and on every change of the buttons' state or the window's.
void invalidate_caption(shell::Window& window);
// Performs a button's command through the window's own paths: minimise as the app's own (so
// minimise-to-tray applies), maximise or restore by its state at that moment, close as a close
// request.
void caption_command(shell::App& app, shell::Window& window, Button button);
// Adds the painted, pointer-driven strip to the main window. `on_focus_exit` hears the keyboard
// leave the buttons (Tab past the last, Shift+Tab before the first, Escape).
shell::Status install_caption(shell::App& app, shell::Window& window,
                              std::function<void(shell::FocusExit)> on_focus_exit = {});
// Gives the keyboard to a button; false when the strip is not there.
bool focus_button(shell::Window& window, Button button);
// Whether the keyboard is on one of the buttons.
bool has_focus(shell::Window& window);

}  // namespace vesperia::caption
