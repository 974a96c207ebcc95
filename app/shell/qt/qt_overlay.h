// An overlay over a window's web views: a widget painted from the application's drawing
// description with QPainter, reporting pointer input to it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <vector>

#include "qt_overlay_accessible.h"
#include "shell/core/overlay.h"

class QPainter;
class QWidget;

namespace shell::qt {

class OverlayWidget;

// Painted above the window's web views (a child of `host`, the widget the web views are children
// of, raised over them), from the application's drawing description. Its controls take the
// keyboard focus in turn (Tab, Shift+Tab, the arrow keys), are pressed with Enter or Space, and
// are push buttons to assistive technology.
class QtOverlay final : public Overlay, private ControlSource {
 public:
  QtOverlay(OverlayConfig config, QWidget* host);
  ~QtOverlay() override;
  QtOverlay(const QtOverlay&) = delete;
  QtOverlay& operator=(const QtOverlay&) = delete;

  std::string label() const override { return config_.label; }
  Status set_bounds(PhysicalRect bounds) override;
  Status show() override;
  Status hide() override;
  Status invalidate() override;
  Status focus_control(std::size_t index) override;
  Result<bool> has_focus() override;

  // Whether the overlay is shown at `pos` (host coordinates, logical pixels) and takes the
  // pointer there: the window's resize band gives way to it.
  bool takes_pointer_at(QPoint pos) const;
  QWidget* widget() const;
  // The window tells whether others cover it whole, where the platform says so (X11's visibility
  // events): Qt's exposure alone does not.
  void set_window_covered(bool covered);

 private:
  friend class OverlayWidget;

  // From the widget's events.
  void paint(QPainter& painter);
  void deliver(PointerEvent::Kind kind, QPointF at, Qt::MouseButton button);
  void leave_if_moved_away();
  bool on_key(int key, Qt::KeyboardModifiers modifiers);
  bool takes_key(int key, Qt::KeyboardModifiers modifiers) const;
  void on_focus_in();
  void on_focus_out();
  void on_window_state();
  void on_exposure(bool exposed);
  void update_covered();
  void on_hidden() { stop_steps(); }

  double ratio() const;
  QSize physical_size() const;
  bool is_focus() const;
  void refresh_controls();
  void take_layers(PhysicalSize size);
  void paint_layers(QPainter& painter, PhysicalSize size, double ratio);
  void schedule_next_step();
  void stop_steps();
  void report_focus(std::optional<std::size_t> was, std::optional<std::size_t> now);
  void activate_later(std::size_t index);

  // ControlSource
  std::size_t control_count() const override { return controls_.size(); }
  const OverlayControl* control(std::size_t index) const override;
  bool control_focused(std::size_t index) const override;
  void press_control(std::size_t index) override { activate_later(index); }
  bool take_focus(std::size_t index) override { return focus_control(index).ok(); }

  OverlayConfig config_;
  QPointer<QWidget> host_;
  // Its host's child: gone with the host should the window go first.
  QPointer<OverlayWidget> area_;
  std::vector<OverlayControl> controls_;
  std::size_t focused_ = 0;  // the control the keyboard is on while the area has the focus
  QImage frame_;             // the off-screen surface of each paint, kept while its size holds
  // The layers as last described, each drawn once into an image of the overlay's size.
  LayerCycle layer_cycle_;
  std::vector<QImage> layer_images_;
  QTimer step_timer_;
  bool pointer_inside_ = false;  // an Enter was reported and no Leave since
  bool exposed_ = true;          // the native window shows some of itself
  bool window_covered_ = false;  // others cover the window whole, as it learns
  bool covered_ = false;         // minimised or out of sight
};

// Paints a drawing description with QPainter, anti-aliased, in the painter's units.
void paint_drawing(QPainter& painter, const Drawing& drawing);

}  // namespace shell::qt
