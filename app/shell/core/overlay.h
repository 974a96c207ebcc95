// Native painting and pointer input over a rectangle of a window's client area, above its web
// views. The application describes what to draw as a short list of filled rectangles and stroked
// paths in physical pixels; the platform paints it through one off-screen surface per paint and
// reports the pointer's movements and buttons over the rectangle.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/api/geometry.h"
#include "shell/api/result.h"

namespace shell {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct FillRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  Color color;
  bool operator==(const FillRect&) const = default;
};

// A polyline (closed: a polygon) drawn with butt caps and mitred joins, or with round caps and
// joins, anti-aliased.
struct StrokePath {
  std::vector<Point> points;
  bool closed = false;
  double width = 1;
  Color color;
  bool round = false;
  bool operator==(const StrokePath&) const = default;
};

// A polygon filled with one colour, anti-aliased.
struct FillPath {
  std::vector<Point> points;
  Color color;
  bool operator==(const FillPath&) const = default;
};

// The ellipse that fills a box, shaded by a circle centred in it: `center` in the middle, fading
// evenly to transparent at `fade_at` times the distance from the middle to the box's corners.
struct RadialFill {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  Color center;
  double fade_at = 1;
  bool operator==(const RadialFill&) const = default;
};

using DrawCommand = std::variant<FillRect, StrokePath, FillPath, RadialFill>;
// Painted in order, in physical pixels from the overlay's top-left corner, over a transparent
// surface.
using Drawing = std::vector<DrawCommand>;

// One value of a repeating opacity animation: held from `at` (a fraction of the cycle, 0 … 1)
// until the next step's `at`. Before the first step the last one's value still holds.
struct OpacityStep {
  double at = 0;
  double opacity = 1;
  bool operator==(const OpacityStep&) const = default;
};

// A soft shadow of a drawing's own shape beneath it, in one colour: the shape blurred as a
// Gaussian of standard deviation `blur` / 2 (the blur radius of a CSS drop shadow).
struct Shadow {
  Color color;
  double blur = 0;  // physical pixels
  bool operator==(const Shadow&) const = default;
};

// A drawing painted once and then only blended at the opacity its steps give at each moment;
// without steps it stays opaque.
struct OverlayLayer {
  Drawing drawing;
  std::optional<Shadow> shadow;
  std::vector<OpacityStep> steps;
  bool operator==(const OverlayLayer&) const = default;
};

struct OverlayLayers {
  std::vector<OverlayLayer> layers;    // the first at the bottom
  std::chrono::milliseconds cycle{0};  // of every layer's steps
  double opacity = 1;                  // of the layers together
  bool operator==(const OverlayLayers&) const = default;
};

// The opacity the steps give at `phase` (a fraction of the cycle, 0 … 1); 1 without steps.
double opacity_at(const std::vector<OpacityStep>& steps, double phase);
// The earliest phase after `phase` where a step of any layer begins, up to 1 (the cycle's end).
double next_step_after(const OverlayLayers& layers, double phase);

// The layers an overlay blends and where their cycle stands, on the steady clock: what a
// backend keeps between paints of the layers.
class LayerCycle {
 public:
  using Clock = std::chrono::steady_clock;
  // Takes the layers as described now, for a surface of `size`; true when they or the size
  // differ from those held, so their images must be drawn again. The cycle starts again only
  // when the steps or the cycle's length change.
  bool take(OverlayLayers layers, PhysicalSize size, Clock::time_point now);
  // The layers are to be described again at the next paint.
  void invalidate() { stale_ = true; }
  // Whether they must be described again before painting a surface of `size`.
  bool stale(PhysicalSize size) const { return stale_ || !taken_ || size != size_; }
  const OverlayLayers& layers() const { return layers_; }
  // Whether anything is to be blended: some layer, at an opacity above 0.
  bool shows_anything() const { return !layers_.layers.empty() && layers_.opacity > 0; }
  // 0 … 1; 0 without a cycle.
  double phase(Clock::time_point now) const;
  // Each layer's opacity at `now`, the bottom one first (the group's opacity apart).
  std::vector<double> opacities(Clock::time_point now) const;
  // How long from `now` until a step changes some layer's opacity, at least a millisecond;
  // none without a cycle, when nothing ever changes.
  std::optional<std::chrono::milliseconds> until_next_step(Clock::time_point now) const;

 private:
  OverlayLayers layers_;
  PhysicalSize size_;
  bool taken_ = false;
  bool stale_ = false;
  Clock::time_point start_{};
};

enum class PointerButton { Primary, Middle, Secondary, Other };

struct PointerEvent {
  // Enter and Leave: the pointer crossed the overlay's edge. Press and Release carry the button;
  // a double click arrives as two presses and two releases.
  enum class Kind { Enter, Motion, Press, Release, Leave };
  Kind kind = Kind::Motion;
  // Physical pixels from the overlay's top-left corner; outside the overlay while a button held
  // down since a press on it is still down.
  double x = 0;
  double y = 0;
  PointerButton button = PointerButton::Primary;
};

// A part of an overlay that assistive technology and the keyboard know as a push button.
struct OverlayControl {
  std::string name;     // what a screen reader says
  PhysicalRect bounds;  // physical pixels from the overlay's top-left corner
  bool operator==(const OverlayControl&) const = default;
};

// How the keyboard leaves an overlay's controls: Tab past the last, Shift+Tab before the first,
// Escape.
enum class FocusExit { Forward, Backward, Cancel };

// The keys an overlay's controls answer to, whatever the toolkit calls them. `Activate` is Enter
// or Space; a backend passes no key held with Control, Alt or Super.
enum class OverlayKey { Tab, BackTab, Right, Left, Activate, Escape };

// What a key does among the controls; every member empty: taken, and nothing happens.
struct OverlayKeyAction {
  std::optional<std::size_t> focus;     // the control the keyboard moves to
  std::optional<std::size_t> activate;  // the control pressed
  std::optional<FocusExit> exit;        // the keyboard leaves the controls
  bool operator==(const OverlayKeyAction&) const = default;
};

// The key's action with the keyboard on control `focused` of `count`; none without controls,
// when the key is not the overlay's.
std::optional<OverlayKeyAction> overlay_key_action(OverlayKey key, std::size_t focused,
                                                   std::size_t count);

struct OverlayConfig {
  std::string label;
  // Called whenever the overlay must be painted, with its size in physical pixels.
  std::function<Drawing(PhysicalSize size)> paint;
  std::function<void(const PointerEvent&)> on_pointer;
  // The controls as they are now; asked again on every invalidate and window state change.
  std::function<std::vector<OverlayControl>()> controls;
  // A control pressed from the keyboard (Enter, Space) or through its accessible action; runs
  // from the main loop, never inside the request.
  std::function<void(std::size_t index)> on_activate;
  // The control that has the keyboard focus, none once the overlay loses it.
  std::function<void(std::optional<std::size_t> index)> on_focus;
  std::function<void(FocusExit)> on_focus_exit;
  // Pointer input goes to whatever lies beneath: the overlay only paints, and takes no focus.
  // Otherwise the overlay takes every press over it, within an undecorated window's resize
  // border too.
  bool pass_through = false;
  // Painted over `paint` and asked again on every invalidate, with the overlay's size in physical
  // pixels. The platform draws each layer once and then only blends it again when a step
  // changes its opacity, and does nothing while the window is hidden, minimised or fully
  // covered. The cycle runs on from where it was as long as the steps stay the same.
  std::function<OverlayLayers(PhysicalSize size)> layers;
};

// What a backend's accessible objects for an overlay's controls ask of the overlay that owns
// them.
class OverlayControlSource {
 public:
  virtual ~OverlayControlSource() = default;
  virtual std::size_t control_count() const = 0;
  virtual const OverlayControl* control(std::size_t index) const = 0;
  virtual bool control_focused(std::size_t index) const = 0;
  // The control's action; the overlay runs it later from the main loop.
  virtual void press_control(std::size_t index) = 0;
  virtual bool take_focus(std::size_t index) = 0;
};

// Created hidden; placed with set_bounds and shown. Owned by its window.
class Overlay {
 public:
  virtual ~Overlay() = default;
  virtual std::string label() const = 0;
  // The client-area rectangle it covers, in physical pixels.
  virtual Status set_bounds(PhysicalRect bounds) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Asks for a new paint and reads the controls again.
  virtual Status invalidate() = 0;
  // Gives the keyboard focus to one control (moving the window's focus to the overlay).
  virtual Status focus_control(std::size_t index) = 0;
  // Whether one of its controls has the window's keyboard focus.
  virtual Result<bool> has_focus() = 0;
};

// Shows the overlay over `bounds` and asks for a new paint, or hides it when there are none.
void show_over(Overlay& overlay, const std::optional<PhysicalRect>& bounds);

}  // namespace shell
