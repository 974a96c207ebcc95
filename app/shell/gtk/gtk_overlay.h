// An overlay over a window's layout: a drawing area placed above the web views, painted from the
// application's drawing description and reporting pointer input to it.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "../overlay.h"
#include "gobject_ptr.h"

namespace shell::gtk {

class GtkShellOverlay final : public Overlay {
 public:
  GtkShellOverlay(OverlayConfig config, GtkWindow* toplevel, GtkLayout* layout);
  ~GtkShellOverlay() override;
  GtkShellOverlay(const GtkShellOverlay&) = delete;
  GtkShellOverlay& operator=(const GtkShellOverlay&) = delete;

  std::string label() const override { return config_.label; }
  Status set_bounds(PhysicalRect bounds) override;
  Status show() override;
  Status hide() override;
  Status invalidate() override;

 private:
  int scale() const;
  void deliver(PointerEvent::Kind kind, double x, double y, guint button);

  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);

  OverlayConfig config_;
  GObjectPtr<GtkWindow> toplevel_;
  GObjectPtr<GtkLayout> layout_;
  GObjectPtr<GtkWidget> area_;
};

// Paints a drawing description with Cairo, in the context's units.
void paint_drawing(cairo_t* cr, const Drawing& drawing);

}  // namespace shell::gtk
