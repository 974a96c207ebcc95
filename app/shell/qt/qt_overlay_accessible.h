// The widget an overlay paints into, and what assistive technology sees of it: a panel with one
// push button per control of the overlay, with its name, its place on screen and a "press"
// action. Qt's accessibility bridge puts these objects on the AT-SPI bus.
#pragma once

#include <QAccessible>
#include <QWidget>

#include <cstddef>
#include <optional>

#include "shell/core/overlay.h"

namespace shell::qt {

using ControlSource = OverlayControlSource;

// Whose accessible object lists its source's controls; a picture that only passes the pointer
// through has none and is a graphic to assistive technology.
class OverlayArea : public QWidget {
 public:
  OverlayArea(QWidget* parent, bool pass_through);
  ~OverlayArea() override;
  OverlayArea(const OverlayArea&) = delete;
  OverlayArea& operator=(const OverlayArea&) = delete;

  // None: the source is going away, and the accessible objects report nothing from now on.
  void attach(ControlSource* source);
  ControlSource* source() const { return source_; }
  bool pass_through() const { return pass_through_; }
  // The controls' number or names changed: the bus hears of it.
  void controls_changed();
  // The keyboard focus moved between controls (none: out of the overlay).
  void focus_changed(std::optional<std::size_t> was, std::optional<std::size_t> now);

 private:
  ControlSource* source_ = nullptr;
  bool pass_through_;
  QAccessible::Id accessible_ = 0;
};

}  // namespace shell::qt
