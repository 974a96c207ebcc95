// The drawing area an overlay paints into, and what assistive technology sees of it: one push
// button per control of the overlay, with its name, its place on screen and a "click" action.
// The at-spi2-atk bridge puts these ATK objects on the accessibility bus.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <optional>

#include "shell/core/overlay.h"

namespace shell::gtk {

// What the accessible objects ask of the overlay that owns the area.
class ControlSource : public OverlayControlSource {
 public:
  // Device pixels per GTK unit: controls are laid out in device pixels.
  virtual int pixel_scale() const = 0;
};

// A drawing area whose accessible object lists `source`'s controls.
GtkWidget* overlay_area_new(ControlSource* source);
// The source is going away: the area's accessible objects report nothing from now on.
void overlay_area_detach(GtkWidget* area);
// The controls' number or names changed: the bus hears of it.
void overlay_area_controls_changed(GtkWidget* area);
// The keyboard focus moved between controls (none: out of the overlay).
void overlay_area_focus_changed(GtkWidget* area, std::optional<std::size_t> was,
                                std::optional<std::size_t> now);

}  // namespace shell::gtk
