/*
 * Places a drawing area on a GtkLayout and ties its GTK signals to the callbacks in OverlayConfig.
 * The static handlers get the object back from their data pointer, turn positions into device
 * pixels and pass them on, while GTK itself works in logical units, with scale() as the factor
 * between the two. A cached list of controls and the index of the focused one serve key handling,
 * focus reports and assistive technology alike. That list is read again on invalidate() and after
 * a window state change, so an index held from earlier has to be checked against it. The public
 * operations run their bodies through call_on_main, and activations are queued for a later turn of
 * the main loop.
 */
#include "gtk_overlay.h"

#include <algorithm>
#include <cmath>

#include "main_thread.h"

namespace shell::gtk {
namespace {

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Cairo takes channels from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
void set_color(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// Extra buttons, such as back and forward on the side of a mouse, come out as Other.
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

}  // namespace

// Commands are painted in order, so a later one covers an earlier one. cairo_fill and cairo_stroke
// both clear the current path, which lets the next command start without the shapes before it.
void paint_drawing(cairo_t* cr, const Drawing& drawing) {
  for (const auto& command : drawing) {
    if (const auto* fill = std::get_if<FillRect>(&command)) {
      cairo_rectangle(cr, fill->x, fill->y, fill->width, fill->height);
      set_color(cr, fill->color);
      cairo_fill(cr);
    } else if (const auto* stroke = std::get_if<StrokePath>(&command)) {
      // front() needs at least one point. A lone point passes this test but leaves no mark, since
      // butt caps add nothing to a line of zero length.
      if (stroke->points.empty()) continue;
      cairo_move_to(cr, stroke->points.front().x, stroke->points.front().y);
      for (std::size_t i = 1; i < stroke->points.size(); ++i) {
        cairo_line_to(cr, stroke->points[i].x, stroke->points[i].y);
      }
      // Closing gives the corner between last and first point a mitred join; a line drawn back to
      // the start would end in two butt caps there.
      if (stroke->closed) cairo_close_path(cr);
      cairo_set_line_width(cr, stroke->width);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      set_color(cr, stroke->color);
      cairo_stroke(cr);
    }
  }
}

// The toplevel and the layout are retained because the destructor still has to disconnect from one
// and look into the other, even if the window was destroyed earlier.
GtkShellOverlay::GtkShellOverlay(OverlayConfig config, GtkWindow* toplevel, GtkLayout* layout)
    : config_(std::move(config)), toplevel_(retain(toplevel)), layout_(retain(layout)) {
  auto* area = overlay_area_new(this);
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                  GDK_FOCUS_CHANGE_MASK);
  // Only the keyboard focuses it: a click acts through the pointer events and leaves the focus
  // where it was.
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_set_focus_on_click(area, FALSE);
  // A gtk_widget_show_all() on the window passes the area by, so it stays hidden until show() is
  // called.
  gtk_widget_set_no_show_all(area, TRUE);
  // The layout takes the new widget's floating reference, and the one kept in area_ comes on top
  // of it. The area therefore outlives its removal from the layout.
  gtk_layout_put(layout, area, 0, 0);
  area_ = retain(area);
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
  // What an overlay shows may follow the window's maximised or full-screen state; its controls
  // are read again once GTK has taken in the new state.
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect_after(toplevel, "window-state-event", G_CALLBACK(on_window_state_after), this);
  // Comes last because it reports a changed list to area_, which has to be set by then.
  refresh_controls();
}

// Handlers are disconnected before anything is released, so no signal can reach a half-destroyed
// object. Activations still queued find alive_ expired and do nothing.
GtkShellOverlay::~GtkShellOverlay() {
  g_signal_handlers_disconnect_by_data(area_.get(), this);
  // Assistive technology may hold the accessible objects for longer.
  overlay_area_detach(area_.get());
  g_signal_handlers_disconnect_by_data(toplevel_.get(), this);
  // Destroying the window may already have taken the area out of the layout, and
  // gtk_container_remove() may be given only a widget that is still its child.
  if (gtk_widget_get_parent(area_.get()) == GTK_WIDGET(layout_.get())) {
    gtk_container_remove(GTK_CONTAINER(layout_.get()), area_.get());
  }
}

// At least 1, because set_bounds divides by it.
int GtkShellOverlay::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(area_.get()));
}

// Integer division drops the remainder: at scale 2, x = 101 and width = 301 become 50 and 150
// logical units, which is 100 and 300 device pixels. The body captures by reference, so it relies
// on call_on_main finishing it before returning.
Status GtkShellOverlay::set_bounds(PhysicalRect bounds) {
  return call_on_main([&]() -> Status {
    const int s = scale();
    gtk_layout_move(layout_.get(), area_.get(), bounds.x / s, bounds.y / s);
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

// The controls are read before the redraw is queued, so keys and assistive technology work with
// the list that belongs to the new picture.
Status GtkShellOverlay::invalidate() {
  return call_on_main([&]() -> Status {
    refresh_controls();
    gtk_widget_queue_draw(area_.get());
    return {};
  });
}

// If the area is already the window's focus widget, grabbing again would bring no focus-in event,
// so the move is reported directly. Otherwise focused_ must be set before the grab, because
// on_focus_change reads it to tell which control gained the focus.
Status GtkShellOverlay::focus_control(std::size_t index) {
  return call_on_main([&]() -> Status {
    if (index >= controls_.size()) return make_error("no such control");
    if (!gtk_widget_get_visible(area_.get())) return make_error("the overlay is hidden");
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

// gtk_widget_is_focus() is also true while another window is active; it asks only whether the area
// is the focus widget of its own window. control_focused() uses the stricter
// gtk_widget_has_focus().
Result<bool> GtkShellOverlay::has_focus() {
  return call_on_main([&]() -> Result<bool> { return gtk_widget_is_focus(area_.get()) != 0; });
}

// The pointer leads into controls_ and is void once refresh_controls() replaces the list. An index
// beyond the end gives null.
const OverlayControl* GtkShellOverlay::control(std::size_t index) const {
  return index < controls_.size() ? &controls_[index] : nullptr;
}

bool GtkShellOverlay::control_focused(std::size_t index) const {
  return gtk_widget_has_focus(area_.get()) && index == focused_;
}

// An unchanged list returns early, so repeated invalidate() calls cause no notice to assistive
// technology. A missing callback counts as an empty list.
void GtkShellOverlay::refresh_controls() {
  auto now = config_.controls ? config_.controls() : std::vector<OverlayControl>{};
  if (now == controls_) return;
  controls_ = std::move(now);
  // With the focus on index 2, a list that shrinks from three controls to two puts it back on 0.
  if (focused_ >= controls_.size()) focused_ = 0;
  overlay_area_controls_changed(area_.get());
}

// Tells assistive technology and the application where the keyboard is among the controls.
void GtkShellOverlay::report_focus(std::optional<std::size_t> was, std::optional<std::size_t> now) {
  // An empty optional stands for outside the overlay: focus-in reports (none, i), a move (i, j)
  // and focus-out (i, none). Focus-out leaves focused_ alone, so the keyboard returns to the same
  // control.
  if (now) focused_ = *now;
  overlay_area_focus_changed(area_.get(), was, now);
  if (config_.on_focus) config_.on_focus(now);
}

void GtkShellOverlay::move_focus(std::size_t index) {
  report_focus(focused_, index);
}

// From the main loop, as a click's command would come: the action may close or hide the window.
void GtkShellOverlay::activate_later(std::size_t index) {
  // The weak pointer is tested first because `this` may be gone by the time this runs. The index
  // is tested again as the list may have become shorter since it was queued.
  post_to_main([alive = std::weak_ptr<bool>(alive_), this, index] {
    if (!alive.lock() || index >= controls_.size() || !config_.on_activate) return;
    config_.on_activate(index);
  });
}

// True means the key is used up. With three controls and the focus on index 2, Tab leaves forward
// through on_focus_exit while Right stays where it is. The check for an empty list also keeps
// size() - 1 from wrapping round.
bool GtkShellOverlay::on_key(guint keyval) {
  if (controls_.empty()) return false;
  const auto last = controls_.size() - 1;
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
      if (focused_ < last) {
        move_focus(focused_ + 1);
      } else if (config_.on_focus_exit) {
        config_.on_focus_exit(FocusExit::Forward);
      }
      // Used up even without an on_focus_exit callback, so GTK's own Tab handling does not move
      // the focus as well.
      return true;
    case GDK_KEY_ISO_Left_Tab:
      if (focused_ > 0) {
        move_focus(focused_ - 1);
      } else if (config_.on_focus_exit) {
        config_.on_focus_exit(FocusExit::Backward);
      }
      return true;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      if (focused_ < last) move_focus(focused_ + 1);
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      if (focused_ > 0) move_focus(focused_ - 1);
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      activate_later(focused_);
      return true;
    case GDK_KEY_Escape:
      if (config_.on_focus_exit) config_.on_focus_exit(FocusExit::Cancel);
      return true;
    default:
      return false;
  }
}

gboolean GtkShellOverlay::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  // Chords with Control, Alt or Super are not the overlay's.
  const auto modifiers = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  // FALSE lets the chord travel on to the window's other key handlers.
  if (modifiers != 0) return FALSE;
  // Shift+Tab arrives as ISO_Left_Tab where the keymap has it, else as Tab with Shift.
  const bool shifted_tab = (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab) &&
                           (event->state & GDK_SHIFT_MASK);
  return static_cast<GtkShellOverlay*>(data)->on_key(shifted_tab ? GDK_KEY_ISO_Left_Tab
                                                                 : event->keyval);
}

// Without controls there is no index to report, so the focus change goes unannounced.
gboolean GtkShellOverlay::on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<GtkShellOverlay*>(data);
  if (self->controls_.empty()) return FALSE;
  if (self->focused_ >= self->controls_.size()) self->focused_ = 0;
  if (event->in) {
    self->report_focus(std::nullopt, self->focused_);
  } else {
    self->report_focus(self->focused_, std::nullopt);
  }
  return FALSE;
}

// Draws into one off-screen image in device pixels, then puts it on the window in one step.
gboolean GtkShellOverlay::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  // The image is sized in device pixels: an area of 150 by 20 units at scale 2 gives 300 by 40,
  // and the paint callback is told that size.
  auto* self = static_cast<GtkShellOverlay*>(data);
  if (!self->config_.paint) return FALSE;
  const int s = self->scale();
  const int width = gtk_widget_get_allocated_width(widget) * s;
  const int height = gtk_widget_get_allocated_height(widget) * s;
  if (width <= 0 || height <= 0) return TRUE;
  const auto drawing =
      self->config_.paint({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return TRUE;
  {
    // The inner scope ends the off-screen context before the surface is flushed and used as a
    // source.
    std::unique_ptr<cairo_t, CairoDestroy> offscreen(cairo_create(surface.get()));
    paint_drawing(offscreen.get(), drawing);
  }
  cairo_surface_flush(surface.get());
  // Set after painting, so the drawing's coordinates stay plain pixels while the finished image
  // covers the area at one image pixel per device pixel.
  cairo_surface_set_device_scale(surface.get(), s, s);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// Event positions are logical: x = 10.5 at scale 2 is delivered as 21.
void GtkShellOverlay::deliver(PointerEvent::Kind kind, double x, double y, guint button) {
  if (!config_.on_pointer) return;
  const int s = scale();
  config_.on_pointer({kind, x * s, y * s, button_of(button)});
}

// TRUE ends the event here, so a click on the overlay does not also reach the widgets that contain
// it.
gboolean GtkShellOverlay::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A double or triple click also reports its presses one by one; the extra events add nothing.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  const auto kind =
      event->type == GDK_BUTTON_PRESS ? PointerEvent::Kind::Press : PointerEvent::Kind::Release;
  static_cast<GtkShellOverlay*>(data)->deliver(kind, event->x, event->y, event->button);
  return TRUE;
}

// Motion has no button of its own; Primary merely fills the field and does not say that it is held
// down.
gboolean GtkShellOverlay::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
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

// FALSE lets the emission go on; TRUE would end it before on_window_state_after could read the
// controls again.
gboolean GtkShellOverlay::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  gtk_widget_queue_draw(static_cast<GtkShellOverlay*>(data)->area_.get());
  return FALSE;
}

gboolean GtkShellOverlay::on_window_state_after(GtkWidget*, GdkEventWindowState*, gpointer data) {
  static_cast<GtkShellOverlay*>(data)->refresh_controls();
  return FALSE;
}

}  // namespace shell::gtk
