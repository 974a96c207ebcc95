#include "qt_overlay.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "shell/api/log.h"
#include "shell/core/drop_shadow.h"
#include "shell/linux/main_thread.h"

namespace shell::qt {
namespace {

using gtk::call_on_main;

Error window_gone() {
  return make_error("the overlay's window is gone");
}

QColor color_of(Color c) {
  return {c.r, c.g, c.b, c.a};
}

QPainterPath trace(const std::vector<Point>& points, bool closed) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  if (points.empty()) return path;
  path.moveTo(points.front().x, points.front().y);
  for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x, points[i].y);
  if (closed) path.closeSubpath();
  return path;
}

void paint_stroke(QPainter& painter, const StrokePath& stroke) {
  // A width of 0 would be Qt's one-pixel cosmetic pen; it draws nothing here.
  if (stroke.points.size() < 2 || !(stroke.width > 0)) return;
  QPainterPathStroker outline;
  outline.setWidth(stroke.width);
  outline.setCapStyle(stroke.round ? Qt::RoundCap : Qt::FlatCap);
  // Mitred up to ten times the width, bevelled beyond, as the usual vector renderers join.
  outline.setJoinStyle(stroke.round ? Qt::RoundJoin : Qt::SvgMiterJoin);
  outline.setMiterLimit(10);
  // The outline filled, not stroked: the raster engine strokes pens up to a pixel wide as thin
  // lines, without their joins, and a square's corners would come out three-quarters covered.
  painter.fillPath(outline.createStroke(trace(stroke.points, stroke.closed)),
                   color_of(stroke.color));
}

void paint_radial(QPainter& painter, const RadialFill& fill) {
  if (!(fill.width > 0) || !(fill.height > 0)) return;
  const QPointF centre(fill.x + fill.width / 2, fill.y + fill.height / 2);
  const double reach =
      std::max(std::hypot(fill.width / 2, fill.height / 2) * std::max(fill.fade_at, 0.0), 1e-3);
  QRadialGradient gradient(centre, reach);
  auto faded = color_of(fill.center);
  gradient.setColorAt(0, faded);
  faded.setAlpha(0);
  gradient.setColorAt(1, faded);
  QPainterPath ellipse;
  ellipse.addEllipse(QRectF(fill.x, fill.y, fill.width, fill.height));
  painter.fillPath(ellipse, gradient);
}

PointerButton button_of(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return PointerButton::Primary;
    case Qt::MiddleButton:
      return PointerButton::Middle;
    case Qt::RightButton:
      return PointerButton::Secondary;
    default:
      return PointerButton::Other;
  }
}

std::optional<OverlayKey> overlay_key_of(int key, Qt::KeyboardModifiers modifiers) {
  // Chords with Control, Alt or Super are not the overlay's.
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  switch (key) {
    case Qt::Key_Tab:
      // Shift+Tab arrives as Backtab where the keymap has it, else as Tab with Shift.
      return modifiers & Qt::ShiftModifier ? OverlayKey::BackTab : OverlayKey::Tab;
    case Qt::Key_Backtab:
      return OverlayKey::BackTab;
    case Qt::Key_Right:
      return OverlayKey::Right;
    case Qt::Key_Left:
      return OverlayKey::Left;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      return OverlayKey::Activate;
    case Qt::Key_Escape:
      return OverlayKey::Escape;
    default:
      return std::nullopt;
  }
}

// The image's pixels, as the portable shadow reads them.
PixelImage pixels_of(QImage& image) {
  return {{image.bits(), static_cast<std::size_t>(image.sizeInBytes())},
          image.width(),
          image.height(),
          static_cast<std::size_t>(image.bytesPerLine())};
}

}  // namespace

void paint_drawing(QPainter& painter, const Drawing& drawing) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const auto& command : drawing) {
    if (const auto* fill = std::get_if<FillRect>(&command)) {
      painter.fillRect(QRectF(fill->x, fill->y, fill->width, fill->height), color_of(fill->color));
    } else if (const auto* stroke = std::get_if<StrokePath>(&command)) {
      paint_stroke(painter, *stroke);
    } else if (const auto* shape = std::get_if<FillPath>(&command)) {
      if (!shape->points.empty()) {
        painter.fillPath(trace(shape->points, true), color_of(shape->color));
      }
    } else if (const auto* radial = std::get_if<RadialFill>(&command)) {
      paint_radial(painter, *radial);
    }
  }
}

// The widget itself: its events go to the overlay that owns it.
class OverlayWidget final : public OverlayArea {
 public:
  OverlayWidget(QtOverlay& owner, QWidget* host, bool pass_through)
      : OverlayArea(host, pass_through), owner_(owner) {
    setAttribute(Qt::WA_TransparentForMouseEvents, pass_through);
    setMouseTracking(!pass_through);
    // Only the keyboard focuses it: a click acts through the pointer events and leaves the
    // focus where it was.
    setFocusPolicy(pass_through ? Qt::NoFocus : Qt::TabFocus);
    hide();
    if (auto* top = host->window()) top->installEventFilter(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    watch_exposure();
    QPainter painter(this);
    owner_.paint(painter);
  }
  void mousePressEvent(QMouseEvent* event) override {
    owner_.deliver(PointerEvent::Kind::Press, event->position(), event->button());
  }
  // A double click reports its second press as a press.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    owner_.deliver(PointerEvent::Kind::Release, event->position(), event->button());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    owner_.deliver(PointerEvent::Kind::Motion, event->position(), Qt::LeftButton);
  }
  void enterEvent(QEnterEvent* event) override {
    owner_.deliver(PointerEvent::Kind::Enter, event->position(), Qt::LeftButton);
  }
  void leaveEvent(QEvent*) override {
    owner_.deliver(PointerEvent::Kind::Leave, mapFromGlobal(QCursor::pos()).toPointF(),
                   Qt::LeftButton);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!owner_.on_key(event->key(), event->modifiers())) event->ignore();
  }
  // Tab and Shift+Tab move among the controls before they leave the overlay.
  bool focusNextPrevChild(bool next) override {
    return owner_.controls_.empty() && QWidget::focusNextPrevChild(next);
  }
  void focusInEvent(QFocusEvent*) override { owner_.on_focus_in(); }
  void focusOutEvent(QFocusEvent*) override { owner_.on_focus_out(); }
  void showEvent(QShowEvent*) override { watch_exposure(); }
  void hideEvent(QHideEvent*) override { owner_.on_hidden(); }

  bool event(QEvent* event) override {
    // The overlay's keys are its own while it has the focus, before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (owner_.takes_key(key->key(), key->modifiers())) {
        event->accept();
        return true;
      }
    }
    return OverlayArea::event(event);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && watched == window()) {
      owner_.on_window_state();
    } else if (event->type() == QEvent::Expose && watched == watched_window_.data()) {
      owner_.on_exposure(watched_window_->isExposed());
    }
    return false;
  }

 private:
  // The native window comes with the first show, and again should Qt make it anew: whether it
  // is exposed (not minimised, not out of sight) decides whether the layers' steps run.
  void watch_exposure() {
    auto* native = window()->windowHandle();
    if (native == watched_window_.data()) return;
    if (watched_window_) watched_window_->removeEventFilter(this);
    watched_window_ = native;
    if (!native) return;
    native->installEventFilter(this);
    owner_.on_exposure(native->isExposed() || !native->isVisible());
  }

  QtOverlay& owner_;
  QPointer<QWindow> watched_window_;
};

QtOverlay::QtOverlay(OverlayConfig config, QWidget* host)
    : config_(std::move(config)),
      host_(host),
      area_(new OverlayWidget(*this, host, config_.pass_through)) {
  area_->setObjectName(QString::fromStdString("overlay:" + config_.label));
  step_timer_.setSingleShot(true);
  QObject::connect(&step_timer_, &QTimer::timeout, area_.data(), [this] { area_->update(); });
  refresh_controls();
  area_->attach(this);
}

QtOverlay::~QtOverlay() {
  step_timer_.stop();
  if (area_) {
    // Assistive technology may hold the accessible objects for longer.
    area_->attach(nullptr);
    delete area_.data();
  }
}

QWidget* QtOverlay::widget() const {
  return area_.data();
}

double QtOverlay::ratio() const {
  return area_ ? std::max(area_->devicePixelRatioF(), 1e-3) : 1.0;
}

QSize QtOverlay::physical_size() const {
  const double r = ratio();
  return {static_cast<int>(std::lround(area_->width() * r)),
          static_cast<int>(std::lround(area_->height() * r))};
}

Status QtOverlay::set_bounds(PhysicalRect bounds) {
  return call_on_main([&]() -> Status {
    if (!area_) return window_gone();
    const double r = host_ ? std::max(host_->devicePixelRatioF(), 1e-3) : 1.0;
    const auto logical = [r](double value) { return static_cast<int>(std::lround(value / r)); };
    area_->setGeometry(logical(bounds.x), logical(bounds.y), logical(bounds.width),
                       logical(bounds.height));
    leave_if_moved_away();
    return {};
  });
}

Status QtOverlay::show() {
  return call_on_main([&]() -> Status {
    if (!area_) return window_gone();
    area_->show();
    // Above the web views of the same host, also those made after it.
    area_->raise();
    return {};
  });
}

Status QtOverlay::hide() {
  return call_on_main([&]() -> Status {
    if (!area_) return window_gone();
    area_->hide();
    return {};
  });
}

Status QtOverlay::invalidate() {
  return call_on_main([&]() -> Status {
    if (!area_) return window_gone();
    refresh_controls();
    layer_cycle_.invalidate();
    area_->update();
    return {};
  });
}

Status QtOverlay::focus_control(std::size_t index) {
  return call_on_main([&]() -> Status {
    if (!area_) return window_gone();
    if (index >= controls_.size()) return make_error("no such control");
    if (!area_->isVisible()) return make_error("the overlay is hidden");
    if (is_focus()) {
      report_focus(focused_, index);
    } else {
      // The focus-in handler announces it.
      focused_ = index;
      area_->setFocus(Qt::OtherFocusReason);
    }
    return {};
  });
}

Result<bool> QtOverlay::has_focus() {
  return call_on_main([&]() -> Result<bool> {
    if (!area_) return window_gone();
    return is_focus();
  });
}

// The window's focus widget, whether or not the window is active, as the toolkit keeps it.
bool QtOverlay::is_focus() const {
  return area_ && area_->window()->focusWidget() == area_.data();
}

bool QtOverlay::takes_pointer_at(QPoint pos) const {
  return area_ && !config_.pass_through && area_->isVisible() && area_->geometry().contains(pos);
}

const OverlayControl* QtOverlay::control(std::size_t index) const {
  return index < controls_.size() ? &controls_[index] : nullptr;
}

bool QtOverlay::control_focused(std::size_t index) const {
  return area_ && area_->hasFocus() && index == focused_;
}

void QtOverlay::refresh_controls() {
  auto now = config_.controls ? config_.controls() : std::vector<OverlayControl>{};
  if (now == controls_) return;
  controls_ = std::move(now);
  if (focused_ >= controls_.size()) focused_ = 0;
  if (area_) area_->controls_changed();
}

// Tells assistive technology and the application where the keyboard is among the controls.
void QtOverlay::report_focus(std::optional<std::size_t> was, std::optional<std::size_t> now) {
  if (now) focused_ = *now;
  area_->focus_changed(was, now);
  if (config_.on_focus) config_.on_focus(now);
}

// From the main loop, as a click's command would come: the action may close or hide the window.
// The area is the timer's context: nothing runs once the overlay is gone.
void QtOverlay::activate_later(std::size_t index) {
  if (!area_) return;
  QTimer::singleShot(0, area_.data(), [this, index] {
    if (index < controls_.size() && config_.on_activate) config_.on_activate(index);
  });
}

bool QtOverlay::takes_key(int key, Qt::KeyboardModifiers modifiers) const {
  return !controls_.empty() && overlay_key_of(key, modifiers).has_value();
}

bool QtOverlay::on_key(int key, Qt::KeyboardModifiers modifiers) {
  const auto which = overlay_key_of(key, modifiers);
  if (!which) return false;
  const auto action = overlay_key_action(*which, focused_, controls_.size());
  if (!action) return false;
  if (action->focus) report_focus(focused_, *action->focus);
  if (action->activate) activate_later(*action->activate);
  if (action->exit && config_.on_focus_exit) config_.on_focus_exit(*action->exit);
  return true;
}

void QtOverlay::on_focus_in() {
  if (controls_.empty()) return;
  if (focused_ >= controls_.size()) focused_ = 0;
  report_focus(std::nullopt, focused_);
}

void QtOverlay::on_focus_out() {
  if (controls_.empty()) return;
  if (focused_ >= controls_.size()) focused_ = 0;
  report_focus(focused_, std::nullopt);
}

// What an overlay shows may follow the window's maximised or full-screen state.
void QtOverlay::on_window_state() {
  refresh_controls();
  update_covered();
  area_->update();
}

void QtOverlay::on_exposure(bool exposed) {
  exposed_ = exposed;
  update_covered();
}

void QtOverlay::set_window_covered(bool covered) {
  window_covered_ = covered;
  if (area_) update_covered();
}

// Out of sight, covered, minimised (which not every platform reports as unexposed): the steps
// rest.
void QtOverlay::update_covered() {
  const bool covered = !exposed_ || window_covered_ || area_->window()->isMinimized();
  if (covered == covered_) return;
  covered_ = covered;
  if (covered) {
    stop_steps();
  } else {
    area_->update();
  }
  if (!layer_cycle_.layers().layers.empty()) {
    log(LogLevel::Debug, "shell",
        "overlay " + config_.label +
            (covered ? ": steps rest while its window is covered" : ": steps go on"));
  }
}

// Draws into one off-screen image in device pixels, then puts it on the window in one step; the
// layers follow, blended from the images kept of them.
void QtOverlay::paint(QPainter& painter) {
  const auto physical = physical_size();
  if (physical.isEmpty()) return;
  const double r = ratio();
  const PhysicalSize size{static_cast<std::uint32_t>(physical.width()),
                          static_cast<std::uint32_t>(physical.height())};
  if (config_.paint) {
    if (frame_.size() != physical) {
      frame_ = QImage(physical, QImage::Format_ARGB32_Premultiplied);
    }
    if (frame_.isNull()) return;
    frame_.setDevicePixelRatio(1);
    frame_.fill(Qt::transparent);
    {
      QPainter offscreen(&frame_);
      paint_drawing(offscreen, config_.paint(size));
    }
    frame_.setDevicePixelRatio(r);
    painter.drawImage(QPointF(0, 0), frame_);
  }
  if (config_.layers) paint_layers(painter, size, r);
}

void QtOverlay::take_layers(PhysicalSize size) {
  if (!layer_cycle_.take(config_.layers(size), size, LayerCycle::Clock::now())) return;
  layer_images_.clear();
  for (const auto& layer : layer_cycle_.layers().layers) {
    QImage image(static_cast<int>(size.width), static_cast<int>(size.height),
                 QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull()) {
      image.fill(Qt::transparent);
      {
        QPainter painter(&image);
        paint_drawing(painter, layer.drawing);
      }
      if (layer.shadow) add_drop_shadow(pixels_of(image), *layer.shadow);
    }
    layer_images_.push_back(std::move(image));
  }
}

void QtOverlay::paint_layers(QPainter& painter, PhysicalSize size, double r) {
  if (layer_cycle_.stale(size)) take_layers(size);
  if (layer_images_.empty() || !layer_cycle_.shows_anything()) {
    stop_steps();
    return;
  }
  const auto opacities = layer_cycle_.opacities(LayerCycle::Clock::now());
  const double group = layer_cycle_.layers().opacity;
  // Below full opacity the layers are blended together first, so one does not show through
  // another.
  QImage grouped;
  QPainter group_painter;
  QPainter* target = &painter;
  if (group < 1) {
    grouped = QImage(static_cast<int>(size.width), static_cast<int>(size.height),
                     QImage::Format_ARGB32_Premultiplied);
    if (grouped.isNull()) return;
    grouped.fill(Qt::transparent);
    group_painter.begin(&grouped);
    target = &group_painter;
  }
  for (std::size_t i = 0; i < layer_images_.size(); ++i) {
    auto& image = layer_images_[i];
    if (image.isNull()) continue;
    image.setDevicePixelRatio(target == &painter ? r : 1);
    target->setOpacity(opacities[i]);
    target->drawImage(QPointF(0, 0), image);
  }
  target->setOpacity(1);
  if (group < 1) {
    group_painter.end();
    grouped.setDevicePixelRatio(r);
    painter.setOpacity(group);
    painter.drawImage(QPointF(0, 0), grouped);
    painter.setOpacity(1);
  }
  schedule_next_step();
}

// One timer at a time, set for the next step's moment; no paint, no timer: a hidden or
// minimised window is not painted, and one out of sight stops the steps until it shows again.
void QtOverlay::schedule_next_step() {
  stop_steps();
  if (covered_) return;
  const auto wait = layer_cycle_.until_next_step(LayerCycle::Clock::now());
  if (!wait) return;
  step_timer_.start(*wait);
}

void QtOverlay::stop_steps() {
  step_timer_.stop();
}

// Each Leave follows an Enter. Qt tells a widget nothing when it moves away from under a pointer
// that stays still, nor when it comes back under one that then moves: the overlay says so itself.
void QtOverlay::deliver(PointerEvent::Kind kind, QPointF at, Qt::MouseButton button) {
  // A picture over what lies beneath hears nothing of the pointer.
  if (!config_.on_pointer || config_.pass_through) return;
  using Kind = PointerEvent::Kind;
  if (kind == Kind::Leave && !pointer_inside_) return;
  if (kind == Kind::Enter && pointer_inside_) return;
  if ((kind == Kind::Motion || kind == Kind::Press) && !pointer_inside_) {
    deliver(Kind::Enter, at, Qt::LeftButton);
  }
  pointer_inside_ = kind != Kind::Leave;
  const double r = ratio();
  config_.on_pointer({kind, at.x() * r, at.y() * r, button_of(button)});
}

// After a move: the pointer the overlay had may no longer be over it.
void QtOverlay::leave_if_moved_away() {
  if (!pointer_inside_ || QApplication::mouseButtons() != Qt::NoButton) return;
  const auto at = area_->mapFromGlobal(QCursor::pos());
  if (!area_->isVisible() || !area_->rect().contains(at)) {
    deliver(PointerEvent::Kind::Leave, at.toPointF(), Qt::LeftButton);
  }
}

}  // namespace shell::qt
