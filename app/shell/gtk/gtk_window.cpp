/*
 * Wraps a GTK toplevel window whose layout holds web views, and turns GTK signals into
 * WindowEvents for registered handlers. create() builds the window and connects the signals;
 * configure and window-state events then keep the unmaximised geometry current, which
 * geometry_to_save() hands out and restore() puts back. An undecorated window also gets
 * controllers that turn presses near its edges into resizes. Calls such as show() and
 * add_webview() run inside call_on_main, while signal callbacks touch the same fields directly.
 * Those callbacks hold a raw pointer to the object, so they are disconnected before it goes.
 */
#include "gtk_window.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "activation.h"
#include "gtk_webview.h"
#include "shell/api/log.h"
#include "shell/core/desktop_attention.h"
#include "shell/core/resize_edge.h"
#include "shell/linux/main_thread.h"
#include "wayland_desktop.h"

namespace shell::gtk {
namespace {

// CSS rgba() takes colour channels from 0 to 255 but alpha from 0 to 1, so only alpha is scaled:
// 128 becomes about 0.502.
std::string css_colour(Color c) {
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(c.a / 255.0) + ")";
}

// The edge or corner a point lies on, if it is within the resize border.
std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height) {
  // The qualifier matters: an unqualified call would find this function itself, which hides the
  // one in shell, and recurse without end.
  const auto edge = shell::resize_edge(x, y, width, height);
  if (!edge) return std::nullopt;
  // The switch has no default, so a compiler can warn about a ResizeEdge value added later. East
  // leaves the switch for the final return, which gives every path a value.
  switch (*edge) {
    case ResizeEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::West:
      return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::East:
      break;
  }
  return GDK_WINDOW_EDGE_EAST;
}

// Gives the CSS cursor names that gdk_cursor_new_from_name understands. The strings are literals,
// so the caller must not free them.
const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
  }
  return "default";
}

// Moves the window where the window manager allows a client to place it (not on Wayland).
void place(GtkWindow* window, int x, int y) {
  // On Wayland the position is dropped and only noted, so callers may pass one without checking
  // the display first.
  if (wayland::display_is_wayland()) {
    wayland::note_position_left_to_compositor();
    return;
  }
  gtk_window_move(window, x, y);
}

// Tests the window against work areas, which leave out panels, so a window lying wholly under a
// panel counts as off screen. Without a display the answer is false.
bool on_some_monitor(const WindowGeometry& g) {
  auto* display = gdk_display_get_default();
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    // The comparisons are strict, so touching is not overlapping. With a work area spanning x from
    // 0 to 1920, a window at x = 1920 is outside it, while one at x = 1919 overlaps by a pixel and
    // counts.
    const bool overlaps = g.x < area.x + area.width && g.x + g.width > area.x &&
                          g.y < area.y + area.height && g.y + g.height > area.y;
    if (overlaps) return true;
  }
  return false;
}

// Where a window of that size, fitted to it, sits centred in the part of the primary monitor (or
// the first one) that panels leave free.
WindowGeometry centred(WindowGeometry g) {
  auto* display = gdk_display_get_default();
  auto* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // GDK may report no primary monitor, as it commonly does on Wayland, so the first one stands in.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  // With no monitor to measure against, the geometry goes back unchanged, position included.
  if (!monitor) return g;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return centred_within(g, {area.x, area.y, area.width, area.height});
}

}  // namespace

// The constructor cannot return an error, so create() checks window_ afterwards and hands out the
// object only if it is set.
Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(const WindowConfig& config,
                                                               WebContext& context,
                                                               std::function<void()> on_destroyed) {
  auto window =
      std::make_shared<GtkShellWindow>(Passkey{}, config, context, std::move(on_destroyed));
  if (!window->window_) return make_error("the window could not be created");
  return window;
}

// label_ is set before build() runs, which needs it for the widget name that the background style
// is tied to.
GtkShellWindow::GtkShellWindow(Passkey, const WindowConfig& config, WebContext& context,
                               std::function<void()> on_destroyed)
    : label_(config.label), context_(context), on_destroyed_(std::move(on_destroyed)) {
  build(config);
}

GtkShellWindow::~GtkShellWindow() {
  // Overlays and web views go first, while the layout that holds the web views' widgets still
  // exists.
  overlays_.clear();
  webviews_.clear();
  // After on_destroy has run, GTK has already taken the widget down, and touching window_ again
  // would use a dead pointer. Otherwise the handlers are disconnected before the widget is
  // destroyed, so on_destroy does not run on a half-destroyed object: dropping the object neither
  // emits Destroyed nor calls on_destroyed_.
  if (window_ && !destroyed_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// Sets size and position first, then content and style, then signals, and shows the window last,
// so the handlers are in place for the first configure and state events.
void GtkShellWindow::build(const WindowConfig& config) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_decorated(window_, config.decorations);
  // An explicit rectangle wins: when it is given, inner_size and centered are not looked at.
  if (config.position_and_size) {
    const auto& r = *config.position_and_size;
    gtk_window_set_default_size(window_, static_cast<int>(r.width), static_cast<int>(r.height));
    place(window_, static_cast<int>(r.x), static_cast<int>(r.y));
  } else {
    gtk_window_set_default_size(window_, static_cast<int>(std::lround(config.inner_size.width)),
                                static_cast<int>(std::lround(config.inner_size.height)));
    // On the primary monitor (GTK's own centring takes the pointer's); on Wayland the compositor
    // places the window.
    if (config.centered && !wayland::display_is_wayland()) {
      WindowGeometry size;
      gtk_window_get_default_size(window_, &size.width, &size.height);
      const auto spot = centred(size);
      // centred() fits the size to the work area as well as choosing a position, so both are
      // applied.
      gtk_window_resize(window_, spot.width, spot.height);
      gtk_window_move(window_, spot.x, spot.y);
    }
  }
  if (config.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(config.min_inner_size->height));
    // The mask tells GTK to read only the minimum fields; the zeros in the rest of the struct are
    // ignored.
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  // A GtkLayout places children at given coordinates and does not grow the window to fit them, so
  // web views can be positioned freely.
  layout_ = GTK_LAYOUT(gtk_layout_new(nullptr, nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(layout_));
  gtk_widget_show(GTK_WIDGET(layout_));

  // The background shows wherever no web view covers the window, and before any has painted.
  const std::string name = "shell-window-" + label_;
  gtk_widget_set_name(GTK_WIDGET(window_), name.c_str());
  css_ = adopt(gtk_css_provider_new());
  const auto colour = css_colour(config.background);
  // The provider is added for the whole screen, so the rules are limited by widget name to this
  // window and its layout. Without the name they would recolour other windows of the application.
  const auto css = "#" + name + ", #" + name + " layout { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(css_.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(css_.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (!config.decorations) install_resize_borders();

  // Passing this as the data of each handler is what lets g_signal_handlers_disconnect_by_data
  // remove them together later.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // Before the window hands the key to the focused web view, which would keep it.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

// Without a system frame there are no borders to grab: presses near the edges are caught before
// the web views see them and turned into a window-manager resize.
void GtkShellWindow::install_resize_borders() {
  // In GTK 3 the widget does not own its event controllers, so the members keep them alive;
  // letting one go would end its handling.
  border_press_ = adopt(gtk_gesture_multi_press_new(GTK_WIDGET(window_)));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(border_press_.get()),
                                             GTK_PHASE_CAPTURE);
  g_signal_connect(border_press_.get(), "pressed", G_CALLBACK(on_border_press), this);
  border_motion_ = adopt(gtk_event_controller_motion_new(GTK_WIDGET(window_)));
  gtk_event_controller_set_propagation_phase(border_motion_.get(), GTK_PHASE_CAPTURE);
  g_signal_connect(border_motion_.get(), "motion", G_CALLBACK(on_border_motion), this);
}

// The edge a press at (x, y) resizes from: none while maximised or full screen, and none where an
// overlay takes the pointer (the caption buttons reach the window's top and right edges).
std::optional<GdkWindowEdge> GtkShellWindow::resize_edge_at(double x, double y) const {
  auto* widget = GTK_WIDGET(window_);
  const auto state = gdk_window_get_state(gtk_widget_get_window(widget));
  // A maximised or full-screen window has its edges on the screen's, where a press is meant for
  // the content.
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  const auto edge = resize_edge(x, y, gtk_widget_get_allocated_width(widget),
                                gtk_widget_get_allocated_height(widget));
  if (!edge) return std::nullopt;
  // One overlay claiming the point is enough to give up the edge, even if the point lies inside
  // the resize border.
  const bool on_overlay = std::ranges::any_of(overlays_, [&](const auto& overlay) {
    return overlay.second->takes_pointer_at(widget, x, y);
  });
  return on_overlay ? std::nullopt : edge;
}

// Decides in the capture phase who gets the press. Off the border the gesture is denied and the
// press travels on to the web view; on it the gesture claims the press and the window manager
// takes over the drag.
void GtkShellWindow::on_border_press(GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y,
                                     gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  auto* widget = GTK_WIDGET(self->window_);
  const auto edge = self->resize_edge_at(x, y);
  if (!edge) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  int root_x = 0, root_y = 0;
  // The press arrives in window coordinates, but the drag calls expect root coordinates.
  gdk_window_get_root_coords(gtk_widget_get_window(widget), static_cast<int>(x),
                             static_cast<int>(y), &root_x, &root_y);
  // The press's own device and time: a Wayland compositor resizes only for the serial of a
  // button that device still holds.
  const auto button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  const auto* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
  const GdkEvent* press =
      gtk_gesture_get_last_event(GTK_GESTURE(gesture), const_cast<GdkEventSequence*>(sequence));
  // If the gesture has no stored event, its own device and the time of the event being handled
  // stand in.
  GdkDevice* device =
      press ? gdk_event_get_device(press) : gtk_gesture_get_device(GTK_GESTURE(gesture));
  const guint32 time = press ? gdk_event_get_time(press) : gtk_get_current_event_time();
  // The call for a specific device needs one, so without it the window-level call is used, which
  // finds a device itself.
  if (!device) {
    gtk_window_begin_resize_drag(self->window_, *edge, static_cast<int>(button), root_x, root_y,
                                 time);
    return;
  }
  gdk_window_begin_resize_drag_for_device(gtk_widget_get_window(widget), *edge, device,
                                          static_cast<int>(button), root_x, root_y, time);
}

// Shows the resize cursor while the pointer is over a border. The cursor is set on the GDK window
// that received the event, since a child's own cursor would hide one set on the toplevel.
void GtkShellWindow::on_border_motion(GtkEventControllerMotion*, gdouble x, gdouble y,
                                      gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // gtk_get_current_event returns a copy that the caller must free, and the deleter does so on the
  // early return too.
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> event(gtk_get_current_event(),
                                                             &gdk_event_free);
  if (!event || !event->any.window) return;
  const auto edge = self->resize_edge_at(x, y);
  auto* pointer_window = event->any.window;
  if (edge) {
    auto cursor =
        adopt(gdk_cursor_new_from_name(gdk_window_get_display(pointer_window), cursor_name(*edge)));
    gdk_window_set_cursor(pointer_window, cursor.get());
  } else if (g_object_get_data(G_OBJECT(pointer_window), "shell-resize-cursor")) {
    // Reset only where the mark says this code set the cursor. Clearing it on each motion would
    // wipe the cursor a page chose, such as the hand over a link. A null cursor makes the window
    // inherit its parent's.
    gdk_window_set_cursor(pointer_window, nullptr);
  }
  // The mark is kept per GDK window because the pointer can move between several of them. It is 1
  // while the resize cursor is showing and 0 after a reset.
  g_object_set_data(G_OBJECT(pointer_window), "shell-resize-cursor", GINT_TO_POINTER(edge ? 1 : 0));
}

// A window not yet realised has no GDK window and counts as not minimised.
bool GtkShellWindow::iconified() const {
  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

// Handlers run in the order they were added and share one context, so what one sets there is
// visible to the next and to the caller. A handler added during an event first hears the following
// one.
void GtkShellWindow::emit(const WindowEvent& event, WindowEventContext& context) {
  // A handler may add handlers; iterate over a copy.
  auto handlers = handlers_;
  for (auto& handler : handlers) handler(event, context);
}

void GtkShellWindow::emit(const WindowEvent& event) {
  // This context is discarded, so preventing a close has no effect for events sent through this
  // overload.
  WindowEventContext context;
  emit(event, context);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  WindowEventContext context;
  self->emit(WindowEvent{WindowEvent::CloseRequested{}}, context);
  // TRUE stops GTK's default, which would destroy the window; FALSE lets it go on, and the destroy
  // signal then leads to on_destroy.
  return context.close_prevented() ? TRUE : FALSE;
}

void GtkShellWindow::restore(const WindowGeometry& geometry) {
  gtk_window_resize(window_, geometry.width, geometry.height);
  // A position no monitor shows any more (one unplugged since) gives way to the centre.
  const auto placed = on_some_monitor(geometry) ? geometry : centred(geometry);
  place(window_, placed.x, placed.y);
  if (geometry.maximized) gtk_window_maximize(window_);
  // Stored here directly because remember_normal_geometry ignores a hidden window;
  // geometry_to_save would otherwise have nothing to give before the first showing.
  normal_geometry_ = placed;
  // The remembered geometry describes the unmaximised window; geometry_to_save fills in the flag
  // from maximized_.
  normal_geometry_->maximized = false;
}

// Records position and size only while the window is visible and in its ordinary state. Maximised,
// full-screen, minimised and tiled sizes are skipped, so they do not replace the one to return to.
void GtkShellWindow::remember_normal_geometry() {
  auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  const auto state = gdk_window_get_state(gdk_window);
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
               GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED)) {
    return;
  }
  WindowGeometry geometry;
  gtk_window_get_position(window_, &geometry.x, &geometry.y);
  gtk_window_get_size(window_, &geometry.width, &geometry.height);
  // Repeated events with the same geometry must stop here, or previous_normal_geometry_ would
  // become a copy of the current one and on_window_state would have nothing older to go back to.
  if (geometry == normal_geometry_) return;
  previous_normal_geometry_ = normal_geometry_;
  normal_geometry_ = geometry;
}

// Empty until a geometry has been restored or observed. One that no monitor shows now is centred
// before it is returned, so the saved position can be seen.
std::optional<WindowGeometry> GtkShellWindow::geometry_to_save() const {
  if (!normal_geometry_) return std::nullopt;
  auto geometry =
      on_some_monitor(*normal_geometry_) ? *normal_geometry_ : centred(*normal_geometry_);
  geometry.maximized = maximized_;
  return geometry;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Done before the events go out, so a handler that asks for geometry_to_save gets the new
  // placement.
  self->remember_normal_geometry();
  // A configure event reports position and size together, so each is compared with its last value.
  // A move from (100, 50) to (120, 50) at the same size emits Moved alone.
  if (event->width != self->last_width_ || event->height != self->last_height_) {
    self->last_width_ = event->width;
    self->last_height_ = event->height;
    if (auto size = self->inner_size()) self->emit(WindowEvent{WindowEvent::Resized{*size}});
  }
  if (event->x != self->last_x_ || event->y != self->last_y_) {
    self->last_x_ = event->x;
    self->last_y_ = event->y;
    self->emit(WindowEvent{WindowEvent::Moved{}});
  }
  // FALSE lets GTK go on to its own handling of the event, which lays out the window's content.
  return FALSE;
}

// Minimising and restoring change the reported inner size (0 × 0 while minimised).
gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const bool now_maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  // Looks only at the change into the maximised state, so maximized_ must still hold the old value
  // here.
  if (now_maximized && !self->maximized_ && self->normal_geometry_ &&
      self->previous_normal_geometry_) {
    // The maximised size may have arrived (as a configure event) before the state saying so.
    int width = 0, height = 0;
    gtk_window_get_size(self->window_, &width, &height);
    if (self->normal_geometry_->width == width && self->normal_geometry_->height == height) {
      // Say an 800 × 600 window is maximised to 1920 × 1080 and the configure event comes first:
      // remember_normal_geometry stores 1920 × 1080 and keeps 800 × 600 as the previous one. The
      // window's size now equals the stored one, so 800 × 600 is put back.
      self->normal_geometry_ = self->previous_normal_geometry_;
    }
  }
  self->maximized_ = now_maximized;
  self->remember_normal_geometry();
  // changed_mask limits this to minimising and restoring; other state changes reach handlers
  // through configure events if the size changes.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    if (auto size = self->inner_size()) self->emit(WindowEvent{WindowEvent::Resized{*size}});
  }
  return FALSE;
}

// The property notifies on gaining and on losing focus, so the current value goes into the event.
// The urgency hint is cleared only on gaining it.
void GtkShellWindow::on_active_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // The attention asked for is given once the window is in front.
  if (gtk_window_is_active(self->window_)) gtk_window_set_urgency_hint(self->window_, FALSE);
  self->emit(WindowEvent{WindowEvent::Focused{gtk_window_is_active(self->window_) != 0}});
}

// GTK 3 reports whole-number scales, such as 1 or 2, which are widened to the double the event
// carries.
void GtkShellWindow::on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->window_));
  self->emit(WindowEvent{WindowEvent::ScaleFactorChanged{scale}});
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Set before the handlers run, so that the destructor will not destroy the widget a second time.
  self->destroyed_ = true;
  self->emit(WindowEvent{WindowEvent::Destroyed{}});
  g_signal_handlers_disconnect_by_data(self->window_, self);
  // Whoever owns this object may only let it go after this callback has returned.
  if (self->on_destroyed_) self->on_destroyed_();
}

Status GtkShellWindow::show() {
  // The lambda captures by reference and its result is returned, so call_on_main has to finish it
  // before returning. The same holds for the calls below.
  return call_on_main([&]() -> Status {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  });
}

Status GtkShellWindow::hide() {
  return call_on_main([&]() -> Status {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  });
}

Status GtkShellWindow::set_focus() {
  return call_on_main([&]() -> Status {
    present_window(window_);
    return {};
  });
}

Result<bool> GtkShellWindow::is_minimized() {
  return call_on_main([&]() -> Result<bool> { return iconified(); });
}

Status GtkShellWindow::unminimize() {
  return call_on_main([&]() -> Status {
    gtk_window_deiconify(window_);
    return {};
  });
}

// This is a request to the window manager; the window may not have changed yet when the call
// returns.
Status GtkShellWindow::set_fullscreen(bool fullscreen) {
  return call_on_main([&]() -> Status {
    if (fullscreen) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    return {};
  });
}

Status GtkShellWindow::request_attention() {
  return call_on_main([&]() -> Status {
    // An active window already has the user's attention, and a hint set now would stay, since it
    // is cleared only when the window next becomes active.
    if (gtk_window_is_active(window_)) return {};
    if (wayland::display_is_wayland()) {
      // The notification itself is the attention asked for.
      wayland::note_attention_left_to_notifications();
      return {};
    }
    if (urgency_left_to_notifications()) return {};
    gtk_window_set_urgency_hint(window_, TRUE);
    return {};
  });
}

Result<bool> GtkShellWindow::is_visible() {
  return call_on_main(
      [&]() -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0; });
}

Result<bool> GtkShellWindow::is_focused() {
  return call_on_main([&]() -> Result<bool> { return gtk_window_is_active(window_) != 0; });
}

// GTK sizes are in logical units, so they are multiplied by the scale: 800 × 600 at scale 2 gives
// 1600 × 1200. A minimised window reports 0 × 0.
Result<PhysicalSize> GtkShellWindow::inner_size() {
  return call_on_main([&]() -> Result<PhysicalSize> {
    if (iconified()) return PhysicalSize{0, 0};
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // Clamped before the cast, because a negative int would turn into a huge unsigned number.
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                        static_cast<std::uint32_t>(std::max(0, height * scale))};
  });
}

Result<double> GtkShellWindow::scale_factor() {
  return call_on_main([&]() -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  });
}

Status GtkShellWindow::invalidate(PhysicalRect rect) {
  return call_on_main([&]() -> Status {
    // The rectangle comes in physical pixels and GTK takes logical ones, so x = 200 at scale 2
    // becomes 100. The lower bound of 1 rules out a division by zero.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_widget_queue_draw_area(GTK_WIDGET(window_), rect.x / scale, rect.y / scale,
                               static_cast<int>(rect.width) / scale,
                               static_cast<int>(rect.height) / scale);
    return {};
  });
}

Result<std::shared_ptr<WebView>> GtkShellWindow::add_webview(WebViewConfig config,
                                                             LogicalRect bounds) {
  return call_on_main([&]() -> Result<std::shared_ptr<WebView>> {
    // Checked before anything is created, since storing a second view under the same label would
    // replace the first in the map.
    if (webviews_.contains(config.label)) {
      return make_error("a web view labelled " + config.label + " exists already");
    }
    auto created = GtkShellWebView::create(std::move(config), label_, context_, layout_);
    if (!created) return created.error();
    auto view = *created;
    // Placed before it is shown, so the view does not first appear somewhere else.
    view->place(bounds);
    (void)view->show();
    // The label is read from the view because config has been moved from by now.
    webviews_[view->label()] = view;
    return std::shared_ptr<WebView>(view);
  });
}

// Returns null for an unknown label, so callers have to check.
std::shared_ptr<WebView> GtkShellWindow::webview(const std::string& label) {
  return call_on_main([&]() -> std::shared_ptr<WebView> {
    const auto found = webviews_.find(label);
    return found == webviews_.end() ? nullptr : found->second;
  });
}

Status GtkShellWindow::on_focus_cycle(std::function<void(bool backward)> handler) {
  return call_on_main([&]() -> Status {
    focus_cycle_handlers_.push_back(std::move(handler));
    return {};
  });
}

// Handles F6 as forward and Shift+F6 as backward. Returning TRUE keeps the key from the web view;
// without a registered handler it goes on to the page.
gboolean GtkShellWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (event->keyval != GDK_KEY_F6 || self->focus_cycle_handlers_.empty()) return FALSE;
  // The default mask drops Caps Lock and Num Lock, so F6 still works with them on, while Ctrl+F6
  // or Alt+F6 is passed on.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if ((modifiers & ~GDK_SHIFT_MASK) != 0) return FALSE;
  const bool backward = (modifiers & GDK_SHIFT_MASK) != 0;
  // Copied so that a handler registering another does not invalidate the loop.
  auto handlers = self->focus_cycle_handlers_;
  for (auto& handler : handlers) handler(backward);
  return TRUE;
}

Status GtkShellWindow::on_event(
    std::function<void(const WindowEvent&, WindowEventContext&)> handler) {
  return call_on_main([&]() -> Status {
    handlers_.push_back(std::move(handler));
    return {};
  });
}

}  // namespace shell::gtk
