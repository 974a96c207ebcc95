/*
 * Places one drawing area in a window's GtkLayout, paints it from callbacks in the config and
 * reports pointer, key and focus events through others. Bounds, drawings and reported positions
 * are in device pixels while GTK works in logical ones, so values are divided or multiplied by the
 * widget's scale at that border. A draw paints the base picture, then the layers from cached
 * images, and sets one timer for the next layer step; that timer merely queues another draw, which
 * closes the loop. The control list and the focused index are shared by the key, focus and refresh
 * paths, which keep the index in range.
 */
#include "gtk_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shell/api/log.h"
#include "shell/core/drop_shadow.h"
#include "shell/linux/main_thread.h"

namespace shell::gtk {
namespace {

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Maps channels of 0 to 255 onto cairo's 0 to 1, so 51 becomes 0.2. Alpha is passed separately;
// cairo does the premultiplying itself.
void set_color(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

PointerButton button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return PointerButton::Primary;
    case GDK_BUTTON_MIDDLE:
      return PointerButton::Middle;
    case GDK_BUTTON_SECONDARY:
      return PointerButton::Secondary;
    default:
      return PointerButton::Other;
  }
}

// Only adds straight segments to the current path; the caller's fill or stroke paints it and
// clears it for the next command.
void trace(cairo_t* cr, const std::vector<Point>& points, bool closed) {
  if (points.empty()) return;
  cairo_move_to(cr, points.front().x, points.front().y);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
  if (closed) cairo_close_path(cr);
}

// Fills the ellipse inscribed in the box with a circular gradient around the same centre. Empty
// boxes are left out first, since scaling by zero would put the cairo context into an error state
// that stops all later drawing.
void paint_radial(cairo_t* cr, const RadialFill& fill) {
  if (fill.width <= 0 || fill.height <= 0) return;
  const double cx = fill.x + fill.width / 2, cy = fill.y + fill.height / 2;
  // The distance at which the colour has faded out, as a share of the half diagonal: a box of 60
  // by 80 with fade_at 0.5 gives hypot(30, 40) * 0.5 = 25. The tiny minimum in the gradient below
  // keeps its outer circle from collapsing onto the inner one when this is 0.
  const double reach = std::hypot(fill.width / 2, fill.height / 2) * std::max(fill.fade_at, 0.0);
  std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> gradient(
      cairo_pattern_create_radial(cx, cy, 0, cx, cy, std::max(reach, 1e-3)),
      &cairo_pattern_destroy);
  const auto& c = fill.center;
  cairo_pattern_add_color_stop_rgba(gradient.get(), 0, c.r / 255.0, c.g / 255.0, c.b / 255.0,
                                    c.a / 255.0);
  // Same red, green and blue as the centre, so only the opacity falls. Cairo extends the last stop
  // outwards, which leaves the ellipse clear beyond the reach.
  cairo_pattern_add_color_stop_rgba(gradient.get(), 1, c.r / 255.0, c.g / 255.0, c.b / 255.0, 0);
  // The scale turns a unit circle into the ellipse. Restoring drops the scale but keeps the path,
  // which is not part of cairo's saved state; the gradient is set after that, so its own
  // coordinates are not stretched.
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, fill.width / 2, fill.height / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_set_source(cr, gradient.get());
  cairo_fill(cr);
}

}  // namespace

// Paints in list order, so later commands cover earlier ones. Each branch sets the colour and line
// settings it uses, so nothing carries over from the command before.
void paint_drawing(cairo_t* cr, const Drawing& drawing) {
  for (const auto& command : drawing) {
    if (const auto* fill = std::get_if<FillRect>(&command)) {
      cairo_rectangle(cr, fill->x, fill->y, fill->width, fill->height);
      set_color(cr, fill->color);
      cairo_fill(cr);
    } else if (const auto* stroke = std::get_if<StrokePath>(&command)) {
      if (stroke->points.empty()) continue;
      trace(cr, stroke->points, stroke->closed);
      cairo_set_line_width(cr, stroke->width);
      cairo_set_line_cap(cr, stroke->round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr, stroke->round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
      set_color(cr, stroke->color);
      cairo_stroke(cr);
    } else if (const auto* shape = std::get_if<FillPath>(&command)) {
      trace(cr, shape->points, true);
      set_color(cr, shape->color);
      cairo_fill(cr);
    } else if (const auto* radial = std::get_if<RadialFill>(&command)) {
      paint_radial(cr, *radial);
    }
  }
}

GtkShellOverlay::GtkShellOverlay(OverlayConfig config, GtkWindow* toplevel, GtkLayout* layout)
    : config_(std::move(config)), toplevel_(retain(toplevel)), layout_(retain(layout)) {
  auto* area = overlay_area_new(this);
  // GDK delivers only the event kinds asked for here; a handler connected below needs its mask in
  // this list.
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                  GDK_FOCUS_CHANGE_MASK);
  // Only the keyboard focuses it: a click acts through the pointer events and leaves the focus
  // where it was.
  gtk_widget_set_can_focus(area, !config_.pass_through);
  // A picture over what lies beneath is no part of the window's controls.
  if (config_.pass_through) {
    atk_object_set_role(gtk_widget_get_accessible(area), ATK_ROLE_REDUNDANT_OBJECT);
  }
  gtk_widget_set_focus_on_click(area, FALSE);
  // A show_all on the window passes the area by, so it appears only through show().
  gtk_widget_set_no_show_all(area, TRUE);
  gtk_layout_put(layout, area, 0, 0);
  area_ = retain(area);
  // The handlers get a bare pointer to this object, so it must stay at one address until the
  // destructor has disconnected them.
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect(area, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(area, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(area, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect_after(area, "map", G_CALLBACK(on_map), this);
  g_signal_connect_after(area, "realize", G_CALLBACK(on_realize), this);
  // If the area was realized before the handler was connected, that signal is already past, so its
  // work is done by hand.
  if (gtk_widget_get_realized(area)) on_realize(area, this);
  if (config_.layers) {
    // Visibility matters only to the layers' timed steps, so an overlay without layers does not
    // ask for these events.
    gtk_widget_add_events(GTK_WIDGET(toplevel), GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(toplevel, "visibility-notify-event", G_CALLBACK(on_visibility), this);
  }
  // What an overlay shows may follow the window's maximised or full-screen state; its controls
  // are read again once GTK has taken in the new state.
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect_after(toplevel, "window-state-event", G_CALLBACK(on_window_state_after), this);
  // Comes after area_ is set, because a changed list is announced through that widget.
  refresh_controls();
}

// The timer and the signal handlers hold a bare pointer to this object, so they go first; removing
// the area afterwards can no longer call back into it.
GtkShellOverlay::~GtkShellOverlay() {
  stop_steps();
  g_signal_handlers_disconnect_by_data(area_.get(), this);
  // Assistive technology may hold the accessible objects for longer.
  overlay_area_detach(area_.get());
  g_signal_handlers_disconnect_by_data(toplevel_.get(), this);
  // The area may have left the layout already, for example when the window was destroyed first,
  // and GTK warns when asked to remove a widget that is not a child.
  if (gtk_widget_get_parent(area_.get()) == GTK_WIDGET(layout_.get())) {
    gtk_container_remove(GTK_CONTAINER(layout_.get()), area_.get());
  }
}

// Never below 1, so set_bounds can divide by it.
int GtkShellOverlay::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(area_.get()));
}

Status GtkShellOverlay::set_bounds(PhysicalRect bounds) {
  return call_on_main([&]() -> Status {
    const int s = scale();
    gtk_layout_move(layout_.get(), area_.get(), bounds.x / s, bounds.y / s);
    // GtkLayout gives a child the size it requests, so this sets the real size. The division drops
    // the remainder: a width of 301 at scale 2 becomes 150 logical, which is 300 device pixels.
    gtk_widget_set_size_request(area_.get(), static_cast<int>(bounds.width) / s,
                                static_cast<int>(bounds.height) / s);
    return {};
  });
}

Status GtkShellOverlay::show() {
  return call_on_main([&]() -> Status {
    gtk_widget_show(area_.get());
    return {};
  });
}

Status GtkShellOverlay::hide() {
  return call_on_main([&]() -> Status {
    gtk_widget_hide(area_.get());
    return {};
  });
}

// The layers are not rebuilt here: paint_layers asks the cycle whether it is stale at the next
// draw and fetches them then.
Status GtkShellOverlay::invalidate() {
  return call_on_main([&]() -> Status {
    refresh_controls();
    layer_cycle_.invalidate();
    gtk_widget_queue_draw(area_.get());
    return {};
  });
}

Status GtkShellOverlay::focus_control(std::size_t index) {
  return call_on_main([&]() -> Status {
    if (index >= controls_.size()) return make_error("no such control");
    if (!gtk_widget_get_visible(area_.get())) return make_error("the overlay is hidden");
    // True when the area is its window's focus widget, even if that window is inactive. Grabbing
    // again would bring no focus-in event, so the move is reported directly.
    if (gtk_widget_is_focus(area_.get())) {
      move_focus(index);
    } else {
      // The focus-in handler announces it.
      focused_ = index;
      gtk_widget_grab_focus(area_.get());
    }
    return {};
  });
}

Result<bool> GtkShellOverlay::has_focus() {
  return call_on_main([&]() -> Result<bool> { return gtk_widget_is_focus(area_.get()) != 0; });
}

// Tests the area's rectangle, not what is painted in it, with the point given in the logical
// coordinates of `widget`. Rounding down keeps -0.4 outside as -1, where a plain cast would make
// it 0. The far edges are excluded: a width of 100 takes 0 to 99.
bool GtkShellOverlay::takes_pointer_at(GtkWidget* widget, double x, double y) const {
  auto* area = area_.get();
  if (config_.pass_through || !gtk_widget_is_drawable(area)) return false;
  int area_x = 0, area_y = 0;
  if (!gtk_widget_translate_coordinates(widget, area, static_cast<int>(std::floor(x)),
                                        static_cast<int>(std::floor(y)), &area_x, &area_y)) {
    return false;
  }
  return area_x >= 0 && area_y >= 0 && area_x < gtk_widget_get_allocated_width(area) &&
         area_y < gtk_widget_get_allocated_height(area);
}

// The pointer holds only until refresh_controls next replaces the list.
const OverlayControl* GtkShellOverlay::control(std::size_t index) const {
  return index < controls_.size() ? &controls_[index] : nullptr;
}

// Stricter than has_focus(): the window itself must also hold the keyboard focus.
bool GtkShellOverlay::control_focused(std::size_t index) const {
  return gtk_widget_has_focus(area_.get()) && index == focused_;
}

void GtkShellOverlay::refresh_controls() {
  auto now = config_.controls ? config_.controls() : std::vector<OverlayControl>{};
  // An unchanged list ends here, so frequent calls do not disturb assistive technology.
  if (now == controls_) return;
  controls_ = std::move(now);
  // The index is kept while it still fits: with control 2 focused, a list cut from four entries to
  // two sends it back to 0. For an empty list it is also 0 and points at nothing.
  if (focused_ >= controls_.size()) focused_ = 0;
  overlay_area_controls_changed(area_.get());
}

// Tells assistive technology and the application where the keyboard is among the controls.
void GtkShellOverlay::report_focus(std::optional<std::size_t> was, std::optional<std::size_t> now) {
  // Stored before anyone is told, so a callback that asks control_focused gets the new answer.
  // When the focus leaves, the index stays, and the next focus-in returns to the same control.
  if (now) focused_ = *now;
  overlay_area_focus_changed(area_.get(), was, now);
  if (config_.on_focus) config_.on_focus(now);
}

void GtkShellOverlay::move_focus(std::size_t index) {
  report_focus(focused_, index);
}

// From the main loop, as a click's command would come: the action may close or hide the window.
void GtkShellOverlay::activate_later(std::size_t index) {
  post_to_main([alive = std::weak_ptr<bool>(alive_), this, index] {
    // By the time this runs the overlay may be gone or its list shorter, so both are checked
    // again; the weak pointer must be tested before any member is read.
    if (!alive.lock() || index >= controls_.size() || !config_.on_activate) return;
    config_.on_activate(index);
  });
}

namespace {

// Keypad variants count as their main keys. For anything else the empty result makes on_key return
// false, which leaves the key to GTK.
std::optional<OverlayKey> overlay_key_of(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
      return OverlayKey::Tab;
    case GDK_KEY_ISO_Left_Tab:
      return OverlayKey::BackTab;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return OverlayKey::Right;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return OverlayKey::Left;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return OverlayKey::Activate;
    case GDK_KEY_Escape:
      return OverlayKey::Escape;
    default:
      return std::nullopt;
  }
}

}  // namespace

// overlay_key_action decides from the key, the focused index and the number of controls; its parts
// are applied independently. The focus move and the exit callback happen at once, while an
// activation is only posted.
bool GtkShellOverlay::on_key(guint keyval) {
  const auto key = overlay_key_of(keyval);
  if (!key) return false;
  const auto action = overlay_key_action(*key, focused_, controls_.size());
  if (!action) return false;
  if (action->focus) move_focus(*action->focus);
  if (action->activate) activate_later(*action->activate);
  if (action->exit && config_.on_focus_exit) config_.on_focus_exit(*action->exit);
  return true;
}

gboolean GtkShellOverlay::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  // Chords with Control, Alt or Super are not the overlay's.
  const auto modifiers = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  // Shift, Caps Lock and Num Lock are not in this test, so keys still work with them on.
  if (modifiers != 0) return FALSE;
  // Shift+Tab arrives as ISO_Left_Tab where the keymap has it, else as Tab with Shift.
  const bool shifted_tab = (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab) &&
                           (event->state & GDK_SHIFT_MASK);
  return static_cast<GtkShellOverlay*>(data)->on_key(shifted_tab ? GDK_KEY_ISO_Left_Tab
                                                                 : event->keyval);
}

gboolean GtkShellOverlay::on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<GtkShellOverlay*>(data);
  // Without controls there is no index to report, and the range reset below relies on the list
  // having an entry 0.
  if (self->controls_.empty()) return FALSE;
  if (self->focused_ >= self->controls_.size()) self->focused_ = 0;
  if (event->in) {
    self->report_focus(std::nullopt, self->focused_);
  } else {
    self->report_focus(self->focused_, std::nullopt);
  }
  return FALSE;
}

// Draws into one off-screen image in device pixels, then puts it on the window in one step; the
// layers follow, blended from the images kept of them.
gboolean GtkShellOverlay::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkShellOverlay*>(data);
  const int s = self->scale();
  // The picture is made at full device resolution: an area of 200 by 50 at scale 2 gets an image
  // of 400 by 100.
  const int width = gtk_widget_get_allocated_width(widget) * s;
  const int height = gtk_widget_get_allocated_height(widget) * s;
  if (width <= 0 || height <= 0) return TRUE;
  const PhysicalSize size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  if (self->config_.paint) {
    const auto drawing = self->config_.paint(size);
    std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cairo returns a surface in an error state rather than null when it cannot create one, so the
    // status is what tells.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return TRUE;
    {
      std::unique_ptr<cairo_t, CairoDestroy> offscreen(cairo_create(surface.get()));
      paint_drawing(offscreen.get(), drawing);
    }
    cairo_surface_flush(surface.get());
    // Set only after the drawing, whose coordinates are already device pixels and would otherwise
    // be scaled twice. As a source, the 400 pixel image now spans 200 logical units and lands
    // pixel for pixel.
    cairo_surface_set_device_scale(surface.get(), s, s);
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_paint(cr);
  }
  if (self->config_.layers) self->paint_layers(cr, size, s);
  return TRUE;
}

void GtkShellOverlay::take_layers(PhysicalSize size) {
  // When the cycle does not take the new layers, the images already made stay in use.
  if (!layer_cycle_.take(config_.layers(size), size, LayerCycle::Clock::now())) return;
  layer_images_.clear();
  for (const auto& layer : layer_cycle_.layers().layers) {
    std::shared_ptr<cairo_surface_t> image(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width),
                                   static_cast<int>(size.height)),
        &cairo_surface_destroy);
    if (cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS) {
      {
        std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(image.get()));
        paint_drawing(cr.get(), layer.drawing);
      }
      if (layer.shadow) {
        // The shadow code works on the raw pixels, so cairo must finish its pending drawing first
        // and be told afterwards, through mark_dirty, that they changed. Rows are addressed by the
        // stride, which need not be assumed from the width.
        cairo_surface_flush(image.get());
        const int height = cairo_image_surface_get_height(image.get());
        const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(image.get()));
        add_drop_shadow({{cairo_image_surface_get_data(image.get()), stride * height},
                         cairo_image_surface_get_width(image.get()),
                         height,
                         stride},
                        *layer.shadow);
        cairo_surface_mark_dirty(image.get());
      }
      cairo_surface_flush(image.get());
    }
    // A failed image is kept as well, so that position i still matches layer i and its opacity in
    // paint_layers, which skips it there.
    layer_images_.push_back(std::move(image));
  }
}

void GtkShellOverlay::paint_layers(cairo_t* cr, PhysicalSize size, int s) {
  if (layer_cycle_.stale(size)) take_layers(size);
  if (layer_images_.empty() || !layer_cycle_.shows_anything()) {
    // With nothing to show no timer is left running; a later draw that finds something starts the
    // steps again.
    stop_steps();
    return;
  }
  // Read once for the whole draw, so the layers are blended as of the same moment.
  const auto opacities = layer_cycle_.opacities(LayerCycle::Clock::now());
  const double group = layer_cycle_.layers().opacity;
  const bool grouped = group < 1;
  // Blends the layers together first and fades the result as one. With two overlapping opaque
  // layers at a group opacity of 0.5, fading each alone would let the lower one show through the
  // upper. At 1 the extra surface is spared.
  if (grouped) cairo_push_group(cr);
  for (std::size_t i = 0; i < layer_images_.size(); ++i) {
    auto* image = layer_images_[i].get();
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) continue;
    cairo_surface_set_device_scale(image, s, s);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint_with_alpha(cr, opacities[i]);
  }
  if (grouped) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, group);
  }
  schedule_next_step();
}

// One timer at a time, set for the next step's moment; no draw, no timer: a hidden or minimised
// window is not drawn, and a covered one stops the steps until it shows again.
void GtkShellOverlay::schedule_next_step() {
  // Any draw can lead here, also one GTK asked for between steps, so the old timer is replaced
  // rather than joined by a second.
  stop_steps();
  if (covered_) return;
  const auto wait = layer_cycle_.until_next_step(LayerCycle::Clock::now());
  if (!wait) return;
  // g_timeout_add counts in milliseconds, so the wait must too. It must not be negative either:
  // cast to unsigned, -1 would become about 49 days.
  step_timer_ = g_timeout_add(static_cast<guint>(wait->count()), on_step, this);
}

void GtkShellOverlay::stop_steps() {
  // Zero means no timer, and GLib complains about removing a source with that number. Clearing the
  // field makes repeated calls harmless.
  if (step_timer_ != 0) g_source_remove(step_timer_);
  step_timer_ = 0;
}

gboolean GtkShellOverlay::on_step(gpointer data) {
  auto* self = static_cast<GtkShellOverlay*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its number is forgotten first; otherwise
  // stop_steps would later try to remove a source that no longer exists. The queued draw sets the
  // next timer.
  self->step_timer_ = 0;
  gtk_widget_queue_draw(self->area_.get());
  return G_SOURCE_REMOVE;
}

gboolean GtkShellOverlay::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* self = static_cast<GtkShellOverlay*>(data);
  // A partly covered window still counts as visible and keeps its steps.
  const bool covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  if (covered == self->covered_) return FALSE;
  self->covered_ = covered;
  if (covered) {
    self->stop_steps();
  } else {
    // No timer is set here: the draw reaches schedule_next_step, which now finds covered_ false.
    gtk_widget_queue_draw(self->area_.get());
  }
  if (!self->layer_cycle_.layers().layers.empty()) {
    log(LogLevel::Debug, "shell",
        "overlay " + self->config_.label +
            (covered ? ": steps rest while its window is covered" : ": steps go on"));
  }
  return FALSE;
}

void GtkShellOverlay::on_realize(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkShellOverlay*>(data);
  // The setting belongs to the GDK window, which exists only once the widget is realized and is
  // made anew at each realization.
  if (auto* window = gtk_widget_get_window(widget); window && self->config_.pass_through) {
    gdk_window_set_pass_through(window, TRUE);
  }
}

void GtkShellOverlay::deliver(PointerEvent::Kind kind, double x, double y, guint button) {
  if (!config_.on_pointer) return;
  const int s = scale();
  // Logical positions become device pixels: 10.5 at scale 2 is reported as 21.
  config_.on_pointer({kind, x * s, y * s, button_of(button)});
}

gboolean GtkShellOverlay::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A double or triple click also reports its presses one by one; the extra events add nothing.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  const auto kind =
      event->type == GDK_BUTTON_PRESS ? PointerEvent::Kind::Press : PointerEvent::Kind::Release;
  static_cast<GtkShellOverlay*>(data)->deliver(kind, event->x, event->y, event->button);
  return TRUE;
}

gboolean GtkShellOverlay::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  // A motion event names no button, so Primary here does not mean that one is held down.
  static_cast<GtkShellOverlay*>(data)->deliver(PointerEvent::Kind::Motion, event->x, event->y,
                                               GDK_BUTTON_PRIMARY);
  return TRUE;
}

gboolean GtkShellOverlay::on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  const auto kind =
      event->type == GDK_ENTER_NOTIFY ? PointerEvent::Kind::Enter : PointerEvent::Kind::Leave;
  static_cast<GtkShellOverlay*>(data)->deliver(kind, event->x, event->y, GDK_BUTTON_PRIMARY);
  return FALSE;
}

// Raised once mapped, so it stays above the web views of the same layout.
void GtkShellOverlay::on_map(GtkWidget* widget, gpointer) {
  if (auto* window = gtk_widget_get_window(widget)) gdk_window_raise(window);
}

gboolean GtkShellOverlay::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  // This runs before GTK's own handling, but only queues the draw, which comes later from the main
  // loop.
  gtk_widget_queue_draw(static_cast<GtkShellOverlay*>(data)->area_.get());
  return FALSE;
}

gboolean GtkShellOverlay::on_window_state_after(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<GtkShellOverlay*>(data)->refresh_controls();
  return FALSE;
}

}  // namespace shell::gtk
