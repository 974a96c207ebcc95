// An overlay over a window's layout: a drawing area placed above the web views, painted from the
// application's drawing description and reporting pointer input to it.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "overlay_accessible.h"
#include "shell/core/overlay.h"
#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

// Its controls take the keyboard focus in turn (Tab, Shift+Tab, the arrow keys), are pressed
// with Enter or Space, and are push buttons to assistive technology.
class GtkShellOverlay final : public Overlay, private ControlSource {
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
  Status focus_control(std::size_t index) override;
  Result<bool> has_focus() override;

  // Whether the overlay is shown at (x, y) of `widget` and takes the pointer there.
  bool takes_pointer_at(GtkWidget* widget, double x, double y) const;

 private:
  int scale() const;
  void refresh_controls();
  void paint_layers(cairo_t* cr, PhysicalSize size, int scale);
  void take_layers(PhysicalSize size);
  void schedule_next_step();
  void stop_steps();
  static gboolean on_step(gpointer self);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  void report_focus(std::optional<std::size_t> was, std::optional<std::size_t> now);
  void move_focus(std::size_t index);
  void activate_later(std::size_t index);
  bool on_key(guint keyval);

  // ControlSource
  std::size_t control_count() const override { return controls_.size(); }
  const OverlayControl* control(std::size_t index) const override;
  int pixel_scale() const override { return scale(); }
  bool control_focused(std::size_t index) const override;
  void press_control(std::size_t index) override { activate_later(index); }
  bool take_focus(std::size_t index) override { return focus_control(index).ok(); }
  void deliver(PointerEvent::Kind kind, double x, double y, guint button);

  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_window_state_after(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer self);

  OverlayConfig config_;
  GObjectPtr<GtkWindow> toplevel_;
  GObjectPtr<GtkLayout> layout_;
  GObjectPtr<GtkWidget> area_;
  std::vector<OverlayControl> controls_;
  std::size_t focused_ = 0;  // the control the keyboard is on while the area has the focus
  // The layers as last described, each drawn once into an image of the overlay's size.
  LayerCycle layer_cycle_;
  std::vector<std::shared_ptr<cairo_surface_t>> layer_images_;
  guint step_timer_ = 0;
  bool covered_ = false;  // the window is fully covered by others
  // Lets an activation queued for the main loop know the overlay is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Paints a drawing description with Cairo, in the context's units.
void paint_drawing(cairo_t* cr, const Drawing& drawing);

}  // namespace shell::gtk
