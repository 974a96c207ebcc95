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

}  // namespace

void paint_drawing(cairo_t* cr, const Drawing& drawing) {
  for (const auto& command : drawing) {
    if (const auto* fill = std::get_if<FillRect>(&command)) {
      cairo_rectangle(cr, fill->x, fill->y, fill->width, fill->height);
      set_color(cr, fill->color);
      cairo_fill(cr);
    } else if (const auto* stroke = std::get_if<StrokePath>(&command)) {
      if (stroke->points.empty()) continue;
      cairo_move_to(cr, stroke->points.front().x, stroke->points.front().y);
      for (std::size_t i = 1; i < stroke->points.size(); ++i) {
        cairo_line_to(cr, stroke->points[i].x, stroke->points[i].y);
      }
      if (stroke->closed) cairo_close_path(cr);
      cairo_set_line_width(cr, stroke->width);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      set_color(cr, stroke->color);
      cairo_stroke(cr);
    }
  }
}

GtkShellOverlay::GtkShellOverlay(OverlayConfig config, GtkWindow* toplevel, GtkLayout* layout)
    : config_(std::move(config)), toplevel_(retain(toplevel)), layout_(retain(layout)) {
  auto* area = gtk_drawing_area_new();
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK);
  gtk_widget_set_no_show_all(area, TRUE);
  gtk_layout_put(layout, area, 0, 0);
  area_ = retain(area);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect_after(area, "map", G_CALLBACK(on_map), this);
  // What an overlay shows may follow the window's maximised or full-screen state.
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_window_state), this);
}

GtkShellOverlay::~GtkShellOverlay() {
  g_signal_handlers_disconnect_by_data(area_.get(), this);
  g_signal_handlers_disconnect_by_data(toplevel_.get(), this);
  if (gtk_widget_get_parent(area_.get()) == GTK_WIDGET(layout_.get())) {
    gtk_container_remove(GTK_CONTAINER(layout_.get()), area_.get());
  }
}

int GtkShellOverlay::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(area_.get()));
}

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

Status GtkShellOverlay::invalidate() {
  return call_on_main([&]() -> Status {
    gtk_widget_queue_draw(area_.get());
    return {};
  });
}

// Draws into one off-screen image in device pixels, then puts it on the window in one step.
gboolean GtkShellOverlay::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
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
    std::unique_ptr<cairo_t, CairoDestroy> offscreen(cairo_create(surface.get()));
    paint_drawing(offscreen.get(), drawing);
  }
  cairo_surface_flush(surface.get());
  cairo_surface_set_device_scale(surface.get(), s, s);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_paint(cr);
  return TRUE;
}

void GtkShellOverlay::deliver(PointerEvent::Kind kind, double x, double y, guint button) {
  if (!config_.on_pointer) return;
  const int s = scale();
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
  gtk_widget_queue_draw(static_cast<GtkShellOverlay*>(data)->area_.get());
  return FALSE;
}

}  // namespace shell::gtk
