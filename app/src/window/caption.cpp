/*
 * Paints the three caption buttons on an overlay and turns pointer, keyboard and assistive input
 * into window commands. install_caption creates one Controller that the overlay's callbacks share.
 * A pointer event is hit-tested, dispatch passes it to the transition functions, and the Outcome
 * they return decides the repaint and the command. Painting reads the same state: look picks each
 * button's colours and glyph, and paint_strip turns them into drawing commands. Focus, scale and
 * maximised state are asked of the window at each use, so no copy can go stale.
 */
#include "window/caption.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vesperia::caption {
namespace {

constexpr double kGlyphEm = 10;  // DIP
constexpr const char* kOverlayLabel = "caption";

constexpr shell::Color kGlyph{0xF1, 0xEE, 0xF6, 255};
constexpr shell::Color kGlyphInactive{0x93, 0x8B, 0xA8, 255};
constexpr shell::Color kCloseGlyph{0xFF, 0xFF, 0xFF, 255};
constexpr shell::Color kHoverFill{0x2F, 0x24, 0x40, 255};
constexpr shell::Color kPressedFill{0x3D, 0x31, 0x50, 255};
constexpr shell::Color kCloseHoverFill{0xC4, 0x2B, 0x1C, 255};
constexpr shell::Color kClosePressedFill{0xA5, 0x24, 0x17, 255};

// Position of a button in kButtons, since the enum values (8, 9, 20) are not consecutive.
// Painting, control rectangles and focus_control all use it, so it must follow that array's order.
std::size_t index_of(Button button) {
  switch (button) {
    case Button::Minimize:
      return 0;
    case Button::Maximize:
      return 1;
    case Button::Close:
      return 2;
  }
  return 0;
}

// The glyph's em box, whole pixels, centred in the button at (left, 0).
struct GlyphBox {
  double x = 0;
  double y = 0;
  double em = 0;
  double stroke = 1;
};

shell::StrokePath path(std::vector<shell::Point> points, bool closed, const GlyphBox& box,
                       shell::Color color) {
  return shell::StrokePath{std::move(points), closed, box.stroke, color};
}

// A square outline whose stroke lies inside [left, left + size) × [top, top + size).
shell::StrokePath square(double left, double top, double size, const GlyphBox& box,
                         shell::Color color) {
  // A stroke is centred on its path, so the path is inset by half of it: left 10, size 10 and
  // stroke 2 run the path from 11 to 19 and the ink from 10 to 20.
  const double h = box.stroke / 2;
  return path({{left + h, top + h},
               {left + size - h, top + h},
               {left + size - h, top + size - h},
               {left + h, top + size - h}},
              true, box, color);
}

// Vector forms of the icon font's caption glyphs: a line, a square, two overlapping squares and
// a cross, at the font's proportions within the em box.
void draw_glyph(shell::Drawing& drawing, Glyph glyph, const GlyphBox& box, shell::Color color) {
  const double x = box.x, y = box.y, em = box.em, h = box.stroke / 2;
  switch (glyph) {
    case Glyph::Minimize:
      // Rounding down keeps the line on whole pixels: an em of 15 puts it at y + 7 rather than
      // 7.5, where it would blur.
      drawing.push_back(shell::FillRect{x, y + std::floor(em / 2), em, box.stroke, color});
      return;
    case Glyph::Maximize:
      drawing.push_back(square(x, y, em, box, color));
      return;
    case Glyph::Restore: {
      // The front square sits at the bottom left; of the one behind it, offset up and right by a
      // fifth of the em, only the top and right edges show.
      const double offset = std::max(box.stroke + 1, std::round(em / 5));
      const double size = em - offset;
      drawing.push_back(square(x, y + offset, size, box, color));
      // An open path that starts at the front square's top edge and ends at its right edge, so the
      // hidden part is never drawn. With em 10 and stroke 1, relative to the box, it runs (2.5,
      // 2), (2.5, 0.5), (9.5, 0.5), (9.5, 7.5), (8, 7.5).
      drawing.push_back(path({{x + offset + h, y + offset},
                              {x + offset + h, y + h},
                              {x + em - h, y + h},
                              {x + em - h, y + size - h},
                              {x + size, y + size - h}},
                             false, box, color));
      return;
    }
    case Glyph::Close:
      drawing.push_back(path({{x + h, y + h}, {x + em - h, y + em - h}}, false, box, color));
      drawing.push_back(path({{x + em - h, y + h}, {x + h, y + em - h}}, false, box, color));
      return;
  }
}

// The pointer state of the strip, shared by its painter and its pointer handler.
struct Controller {
  Controller(shell::App& application, shell::Window& owner) : app(application), window(owner) {}
  shell::App& app;
  shell::Window& window;  // owns the overlay, which owns this
  Interaction state;
  // Kept out of Interaction because on_leave resets that whole; inside it, the focus ring would
  // vanish whenever the pointer left.
  std::optional<Button> keyboard;  // the button with the keyboard focus
};

void perform(shell::App& app, shell::Window& window, Command command) {
  switch (command) {
    case Command::Minimize:
      frame::minimize_main(app);
      return;
    case Command::Maximize:
      (void)window.maximize();
      return;
    case Command::Restore:
      (void)window.unmaximize();
      return;
    case Command::Close:
      (void)window.request_close();
      return;
  }
}

Outcome dispatch(Interaction& state, const shell::PointerEvent& event, std::optional<Button> hit,
                 shell::Window& window) {
  using Kind = shell::PointerEvent::Kind;
  const bool primary = event.button == shell::PointerButton::Primary;
  const bool secondary = event.button == shell::PointerButton::Secondary;
  switch (event.kind) {
    case Kind::Enter:
    case Kind::Motion:
      // Off the buttons means out of the strip: a pointer held down since a press on it is
      // still reported there, and moving off cancels the press as leaving does.
      if (hit) return on_move(state, hit);
      // With nothing to forget, no repaint is asked for, so further motion off the buttons costs
      // nothing.
      return state == Interaction{} ? Outcome{} : on_leave(state);
    case Kind::Press:
      if (primary) return on_press(state, hit);
      return secondary ? on_secondary(hit) : Outcome{};
    case Kind::Release:
      if (primary) return on_release(state, hit, window.is_maximized().value_or(false));
      return secondary ? on_secondary(hit) : Outcome{};
    case Kind::Leave:
      return on_leave(state);
  }
  return {};
}

void on_pointer(Controller& controller, const shell::PointerEvent& event) {
  auto& window = controller.window;
  const auto strip = frame::caption_rect(window);
  if (!strip) {
    // Without a strip, any hover or press is dropped, so it cannot show up again when the strip
    // returns.
    controller.state = {};
    return;
  }
  // Event positions count from the strip's corner while button_at wants client coordinates, hence
  // the added origin. Floor matters just outside the edge: -0.5 becomes -1, a miss, where a plain
  // cast would give 0, a hit.
  const auto hit = button_at(*strip, strip->rect.x + static_cast<std::int64_t>(std::floor(event.x)),
                             strip->rect.y + static_cast<std::int64_t>(std::floor(event.y)));
  const auto outcome = dispatch(controller.state, event, hit, window);
  if (outcome.repaint) invalidate_caption(window);
  if (outcome.command) perform(controller.app, window, *outcome.command);
}

shell::Drawing paint(Controller& controller) {
  auto& window = controller.window;
  const auto strip = frame::caption_rect(window);
  if (!strip) return {};
  // A failed query falls back to scale 1, and below to an unfocused, unmaximised window, so the
  // strip is still painted.
  const auto scale = metrics(window.scale_factor().value_or(1.0));
  return paint_strip(scale, strip->rect.width, controller.state,
                     window.is_focused().value_or(false), window.is_maximized().value_or(false),
                     controller.keyboard);
}

std::vector<shell::OverlayControl> current_controls(shell::Window& window) {
  if (!frame::caption_rect(window)) return {};
  return controls(metrics(window.scale_factor().value_or(1.0)),
                  window.is_maximized().value_or(false));
}

// A rectangle's outline, `width` wide, drawn inside it.
void outline(shell::Drawing& drawing, double x, double y, double w, double h, double width,
             shell::Color color) {
  drawing.push_back(shell::FillRect{x, y, w, width, color});
  drawing.push_back(shell::FillRect{x, y + h - width, w, width, color});
  // The side bars lie between the top and bottom ones, so no corner is painted twice: height 32
  // and width 2 leave sides of 28.
  drawing.push_back(shell::FillRect{x, y + width, width, h - 2 * width, color});
  drawing.push_back(shell::FillRect{x + w - width, y + width, width, h - 2 * width, color});
}

}  // namespace

Metrics metrics(double scale) {
  // NaN, infinity and anything up to 1 count as 1. The finite check is needed because infinity
  // would pass the comparison.
  const double s = std::isfinite(scale) && scale > 1 ? scale : 1.0;
  // Scale 1.5 gives a button of 69 by 54, an em of 15 and a line of 1; the line grows to 2 only at
  // scale 2.
  return {s, frame::scaled(frame::CAPTION_BUTTON_WIDTH, s),
          frame::scaled(frame::TITLEBAR_HEIGHT, s), frame::scaled(kGlyphEm, s),
          std::max<std::uint32_t>(1, frame::scaled(std::floor(s), 1))};
}

std::optional<Button> button_at(const frame::CaptionRect& strip, std::int64_t x, std::int64_t y) {
  const auto& r = strip.rect;
  const std::int64_t left = r.x, top = r.y;
  // The zero width test guards the division below. Left and top edges are inside, right and bottom
  // ones outside, and the sums are 64-bit so that they cannot overflow.
  if (strip.button_width == 0 || x < left || x >= left + std::int64_t{r.width} || y < top ||
      y >= top + std::int64_t{r.height}) {
    return std::nullopt;
  }
  // Pixels beyond three button widths belong to Close: with a width of 46, offset 139 gives index
  // 3, which is capped to 2.
  const auto index = std::min<std::int64_t>((x - left) / strip.button_width, 2);
  return kButtons[index];
}

Outcome on_move(Interaction& state, std::optional<Button> hit) {
  Outcome outcome;
  // Moving within one button leaves `hovered` unchanged and asks for no repaint.
  outcome.repaint = state.hovered != hit;
  state.hovered = hit;
  if (!hit) return outcome;
  outcome.handled = true;
  // The leave notice is asked for once; on_leave clears the flag, so the next entry asks again.
  if (!state.leave_requested) {
    state.leave_requested = true;
    outcome.track_leave = true;
  }
  return outcome;
}

Outcome on_press(Interaction& state, std::optional<Button> hit) {
  if (!hit) return {};
  state.pressed = hit;
  Outcome outcome;
  outcome.repaint = outcome.handled = true;
  return outcome;
}

Outcome on_release(Interaction& state, std::optional<Button> hit, bool maximized) {
  if (!hit) return {};
  const auto pressed = state.pressed;
  state.pressed.reset();
  Outcome outcome;
  outcome.repaint = outcome.handled = true;
  // Moving between buttons does not clear `pressed`: press Minimize, slide to Close and release,
  // and the two differ, so nothing happens. A release with no press before it gives no command
  // either.
  if (pressed == hit) outcome.command = command_for(*hit, maximized);
  return outcome;
}

Outcome on_secondary(std::optional<Button> hit) {
  Outcome outcome;
  outcome.handled = hit.has_value();
  return outcome;
}

Outcome on_leave(Interaction& state) {
  state = {};
  Outcome outcome;
  outcome.repaint = true;
  return outcome;
}

Command command_for(Button button, bool maximized) {
  switch (button) {
    case Button::Minimize:
      return Command::Minimize;
    case Button::Maximize:
      return maximized ? Command::Restore : Command::Maximize;
    case Button::Close:
      return Command::Close;
  }
  return Command::Close;
}

Glyph glyph_for(Button button, bool maximized) {
  switch (button) {
    case Button::Minimize:
      return Glyph::Minimize;
    case Button::Maximize:
      return maximized ? Glyph::Restore : Glyph::Maximize;
    case Button::Close:
      return Glyph::Close;
  }
  return Glyph::Close;
}

Look look(Button button, const Interaction& state, bool foreground, bool maximized) {
  const bool close = button == Button::Close;
  Look result;
  result.shape = glyph_for(button, maximized);
  // Both fills can show at once on different buttons: after a press on Minimize and a slide to
  // Close, the first keeps its pressed colour and the second takes its hover colour.
  if (state.pressed == button) {
    result.fill = close ? kClosePressedFill : kPressedFill;
  } else if (state.hovered == button) {
    result.fill = close ? kCloseHoverFill : kHoverFill;
  }
  // On a filled button the glyph stays bright even when the window is in the background.
  if (result.fill) {
    result.glyph = close ? kCloseGlyph : kGlyph;
  } else {
    result.glyph = foreground ? kGlyph : kGlyphInactive;
  }
  return result;
}

shell::Drawing paint_strip(const Metrics& metrics, std::uint32_t width, const Interaction& state,
                           bool foreground, bool maximized, std::optional<Button> focused) {
  const double w = metrics.button_width, h = metrics.height, em = metrics.em;
  shell::Drawing drawing;
  // Commands paint in order, later ones on top, so the background has to come first.
  drawing.push_back(shell::FillRect{0, 0, static_cast<double>(width), h, kStripBackground});
  for (const auto button : kButtons) {
    const double left = static_cast<double>(index_of(button)) * w;
    const auto seen = look(button, state, foreground, maximized);
    if (seen.fill) drawing.push_back(shell::FillRect{left, 0, w, h, *seen.fill});
    // Rounding down keeps the em box on whole pixels: at scale 1.5 the margins are (69 - 15) / 2 =
    // 27 and (54 - 15) / 2 = 19.5, taken as 19.
    const GlyphBox box{left + std::floor((w - em) / 2), std::floor((h - em) / 2), em,
                       static_cast<double>(metrics.line)};
    draw_glyph(drawing, seen.shape, box, seen.glyph);
    if (focused == button) {
      // The ring's inset and thickness are the same length: at scale 1 it is 2 pixels thick and
      // encloses 42 by 32 of a 46 by 36 button.
      const double ring = frame::scaled(2, metrics.scale);
      outline(drawing, left + ring, ring, w - 2 * ring, h - 2 * ring, ring, kFocusRing);
    }
  }
  // Drawn last because the button fills cover the full height and would hide it.
  drawing.push_back(shell::FillRect{0, h - metrics.line, static_cast<double>(width),
                                    static_cast<double>(metrics.line), kBottomLine});
  return drawing;
}

void invalidate_caption(shell::Window& window) {
  auto overlay = window.overlay(kOverlayLabel);
  // Does nothing until install_caption has added the overlay, so an earlier call is harmless.
  if (!overlay) return;
  const auto strip = frame::caption_rect(window);
  shell::show_over(*overlay, strip ? std::optional(strip->rect) : std::nullopt);
}

std::string accessible_name(Button button, bool maximized) {
  switch (button) {
    case Button::Minimize:
      return "Minimizar";
    case Button::Maximize:
      return maximized ? "Restaurar" : "Maximizar";
    case Button::Close:
      return "Cerrar";
  }
  return {};
}

std::vector<shell::OverlayControl> controls(const Metrics& metrics, bool maximized) {
  std::vector<shell::OverlayControl> result;
  for (const auto button : kButtons) {
    // The same index times width grid that paint_strip draws on, so the reported rectangles match
    // the painted buttons.
    const auto left = static_cast<std::int32_t>(index_of(button) * metrics.button_width);
    result.push_back(
        {accessible_name(button, maximized), {left, 0, metrics.button_width, metrics.height}});
  }
  return result;
}

bool focus_button(shell::Window& window, Button button) {
  auto overlay = window.overlay(kOverlayLabel);
  return overlay && frame::caption_rect(window) && overlay->focus_control(index_of(button)).ok();
}

bool has_focus(shell::Window& window) {
  auto overlay = window.overlay(kOverlayLabel);
  return overlay && overlay->has_focus().value_or(false);
}

void caption_command(shell::App& app, shell::Window& window, Button button) {
  perform(app, window, command_for(button, window.is_maximized().value_or(false)));
}

shell::Status install_caption(shell::App& app, shell::Window& window,
                              std::function<void(shell::FocusExit)> on_focus_exit) {
  // Shared by the paint, pointer and focus callbacks, so it lives as long as the overlay keeps any
  // of them.
  auto controller = std::make_shared<Controller>(app, window);
  shell::OverlayConfig config;
  config.label = kOverlayLabel;
  // The size offered is ignored; paint takes the width from caption_rect, as hit-testing does.
  config.paint = [controller](shell::PhysicalSize) { return paint(*controller); };
  config.on_pointer = [controller](const shell::PointerEvent& event) {
    on_pointer(*controller, event);
  };
  config.controls = [&window] { return current_controls(window); };
  // The keyboard and assistive technology press a button through a click's own path.
  config.on_activate = [&app, &window](std::size_t index) {
    // An index outside the three buttons is ignored rather than read past the array.
    if (index < std::size(kButtons)) caption_command(app, window, kButtons[index]);
  };
  config.on_focus = [controller](std::optional<std::size_t> index) {
    // No index, or one out of range, means that no button has the keyboard.
    const auto now =
        index && *index < std::size(kButtons) ? std::optional(kButtons[*index]) : std::nullopt;
    if (now == controller->keyboard) return;
    controller->keyboard = now;
    invalidate_caption(controller->window);
  };
  config.on_focus_exit = std::move(on_focus_exit);
  auto added = window.add_overlay(std::move(config));
  // Leaves before the event hook is registered, so a failed installation adds no listener.
  if (!added) return added.error();
  // Activation changes the glyphs' colour; size, scale and full screen go through layout.
  (void)window.on_event([&window](const shell::WindowEvent& event, shell::WindowEventContext&) {
    if (std::holds_alternative<shell::WindowEvent::Focused>(event.kind)) invalidate_caption(window);
  });
  // The first call with the overlay in place: it puts the strip on screen without waiting for a
  // layout or focus change.
  invalidate_caption(window);
  return {};
}

}  // namespace vesperia::caption
