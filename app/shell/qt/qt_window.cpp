/*
 * Backs a shell window with a Qt widget. The frame widget passes its close, resize, move, state,
 * activation and scale events to the window object, which updates its own records and then calls
 * the registered handlers through notify. An event filter on the whole application sees keys and
 * pointer events before the web views do, for the focus cycle, Escape in a full-screen page and
 * resizing by the edges. Calls such as show, minimize or add_webview run their work through
 * call_on_main. The frame must exist before the filter is installed and outlive the filter, the
 * views and the overlays, since all of them refer to it.
 */
#include "qt_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "qt_compositing.h"
#include "qt_display.h"
#include "qt_overlay.h"
#include "qt_webview.h"
#include "shell/api/log.h"
#include "shell/core/desktop_attention.h"
#include "shell/core/resize_edge.h"
#include "shell/core/timeline.h"
#include "shell/linux/activation.h"
#include "shell/linux/main_thread.h"
#include "shell/linux/wayland_notes.h"

namespace shell::qt {
namespace {

using gtk::call_on_main;

QColor to_qcolor(Color color) {
  return QColor(color.r, color.g, color.b, color.a);
}

// Any overlap with a screen's available area is enough: an 800 wide window at x = -700 still
// counts on a screen that begins at 0, as its last 100 columns show. With no screens the answer is
// false.
bool on_some_screen(const WindowGeometry& geometry) {
  const QRect rect(geometry.x, geometry.y, geometry.width, geometry.height);
  for (const auto* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(rect)) return true;
  }
  return false;
}

// Without a primary screen there is nothing to centre on, and the geometry comes back unchanged.
WindowGeometry centred(WindowGeometry geometry) {
  const auto* screen = QGuiApplication::primaryScreen();
  if (!screen) return geometry;
  const QRect area = screen->availableGeometry();
  return centred_within(geometry, {area.x(), area.y(), area.width(), area.height()});
}

// A prefix test, because Qt also has platform plugins with longer names such as wayland-egl.
bool on_wayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

Qt::Edges qt_edges(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North:
      return Qt::TopEdge;
    case ResizeEdge::South:
      return Qt::BottomEdge;
    case ResizeEdge::West:
      return Qt::LeftEdge;
    case ResizeEdge::East:
      return Qt::RightEdge;
    case ResizeEdge::NorthWest:
      return Qt::TopEdge | Qt::LeftEdge;
    case ResizeEdge::NorthEast:
      return Qt::TopEdge | Qt::RightEdge;
    case ResizeEdge::SouthWest:
      return Qt::BottomEdge | Qt::LeftEdge;
    // This corner shares the return below the switch, which gives the function a value on every
    // path. Leaving out a default lets a compiler warn when an edge is added to the enum and not
    // handled here.
    case ResizeEdge::SouthEast:
      break;
  }
  return Qt::BottomEdge | Qt::RightEdge;
}

// Opposite corners lie on the same diagonal and so share a cursor: north-west and south-east take
// the one that falls to the right, the other two the one that rises to the right.
Qt::CursorShape resize_cursor(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North:
    case ResizeEdge::South:
      return Qt::SizeVerCursor;
    case ResizeEdge::West:
    case ResizeEdge::East:
      return Qt::SizeHorCursor;
    case ResizeEdge::NorthWest:
    case ResizeEdge::SouthEast:
      return Qt::SizeFDiagCursor;
    case ResizeEdge::NorthEast:
    case ResizeEdge::SouthWest:
      break;
  }
  return Qt::SizeBDiagCursor;
}

}  // namespace

// What the window takes before its web views see it, from the application's event filter: F6
// (the focus cycle) and, without a system frame, presses in the band along its edges, which
// start the desktop's own resize.
class QtWindowInput final : public QObject {
 public:
  // A filter on the application object is offered the events of every widget, those of other
  // windows too, so eventFilter has to pick out its own.
  explicit QtWindowInput(QtWindow& owner) : owner_(owner) { qApp->installEventFilter(this); }
  // Override cursors sit on a stack that belongs to the application. Without this pop, the resize
  // cursor would stay on after the window is gone.
  ~QtWindowInput() override {
    if (cursor_set_) QGuiApplication::restoreOverrideCursor();
  }

  // Returning true stops the event before its target sees it. Targets that are not widgets, or
  // whose top-level widget is not this window's frame, pass through untouched.
  bool eventFilter(QObject* target, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(target);
    if (!widget || widget->window() != owner_.widget()) return false;
    switch (event->type()) {
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress:
        // Both key handlers get the shortcut override as well as the press, so each of them must
        // act on the press alone or it would act twice for one key stroke.
        return focus_cycle(static_cast<QKeyEvent*>(event)) ||
               leave_fullscreen(widget, static_cast<QKeyEvent*>(event));
      case QEvent::MouseMove:
        // Moves are watched but never consumed, so pages keep their hover effects inside the band.
        follow_pointer(widget, static_cast<QMouseEvent*>(event));
        return false;
      case QEvent::MouseButtonPress:
        return resize_press(widget, static_cast<QMouseEvent*>(event));
      case QEvent::Leave:
        // Passing from one child widget to another also sends Leave events; only leaving the frame
        // itself ends the resize cursor.
        if (widget == owner_.widget()) show_cursor(std::nullopt);
        return false;
      default:
        return false;
    }
  }

 private:
  // F6 and Shift+F6, with no other modifier, once a handler is set.
  bool focus_cycle(QKeyEvent* key) {
    if (key->key() != Qt::Key_F6 || owner_.focus_cycle_handlers_.empty()) return false;
    // Shift is masked out before the comparison: Shift+F6 leaves no modifier and goes on, while
    // Ctrl+Shift+F6 leaves Ctrl and is passed to the page.
    if ((key->modifiers() & ~Qt::ShiftModifier) != Qt::NoModifier) return false;
    // The override only claims the key, so that its press comes here and to nothing else.
    if (key->type() == QEvent::KeyPress) {
      owner_.focus_cycle_key(key->modifiers().testFlag(Qt::ShiftModifier));
    }
    key->accept();
    return true;
  }

  // Escape in a view whose page fills the screen ends that, as a browser's own key does.
  bool leave_fullscreen(QWidget* widget, QKeyEvent* key) {
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    for (const auto& [label, view] : owner_.webviews_) {
      auto* web = static_cast<QtWebView*>(view.get());
      auto* engine = web->widget();
      // The key may reach a child widget inside the engine's view, so descendants count as well as
      // the view itself. A full-screen page in another view of this window does not claim the key.
      if (!engine || !web->in_page_fullscreen() ||
          !(widget == engine || engine->isAncestorOf(widget))) {
        continue;
      }
      if (key->type() == QEvent::KeyPress) web->leave_page_fullscreen();
      key->accept();
      return true;
    }
    return false;
  }

  // Gives the edge under a point in the coordinates of the given widget, or nothing where a resize
  // makes no sense: with a system frame, or while maximised or full screen.
  std::optional<ResizeEdge> edge_at(QWidget* widget, QPointF local) const {
    QWidget* frame = owner_.widget();
    if (!frame->windowFlags().testFlag(Qt::FramelessWindowHint)) return std::nullopt;
    if (frame->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return std::nullopt;
    // The event's position is relative to the widget that received it. At local x = 2 in a view
    // placed at x = 300, the pointer is at 302 in the frame and not in the left band.
    const QPointF at = widget->mapTo(frame, local);
    const auto edge = resize_edge(at.x(), at.y(), frame->width(), frame->height());
    // An overlay that takes the pointer at this spot keeps it, even inside the band, so its
    // controls near an edge stay usable.
    const bool on_overlay = std::ranges::any_of(owner_.overlays_, [&](const auto& overlay) {
      return overlay.second->takes_pointer_at(at.toPoint());
    });
    if (!edge || on_overlay) return std::nullopt;
    return edge;
  }

  void follow_pointer(QWidget* widget, QMouseEvent* move) {
    // While a button is held a drag is under way in the page or overlay, and the cursor is left as
    // it was.
    if (move->buttons() != Qt::NoButton) return;
    show_cursor(edge_at(widget, move->position()));
  }

  bool resize_press(QWidget* widget, QMouseEvent* press) {
    if (press->button() != Qt::LeftButton) return false;
    const auto edge = edge_at(widget, press->position());
    auto* window = owner_.widget()->windowHandle();
    if (!edge || !window) return false;
    // The desktop takes the pointer over during the resize, so the move or Leave that would
    // normally reset the cursor may not arrive here.
    show_cursor(std::nullopt);
    // False means the platform did not start a resize; the press then goes on to the widget under
    // the pointer.
    return window->startSystemResize(qt_edges(*edge));
  }

  // The page sets the cursor of its view as it likes; over the band the resize cursor wins.
  void show_cursor(std::optional<ResizeEdge> edge) {
    if (edge) {
      const auto shape = resize_cursor(*edge);
      // Going from the top edge to a corner replaces the entry already on the stack. A second push
      // would need a second pop, and show_cursor makes only one.
      if (cursor_set_) {
        QGuiApplication::changeOverrideCursor(shape);
      } else {
        QGuiApplication::setOverrideCursor(shape);
        cursor_set_ = true;
      }
    } else if (cursor_set_) {
      QGuiApplication::restoreOverrideCursor();
      cursor_set_ = false;
    }
  }

  QtWindow& owner_;
  // True exactly while this object has an entry on the application's cursor stack; a restore
  // without one would pop a cursor set elsewhere.
  bool cursor_set_ = false;
};

// The top-level widget: hands its events to the window.
class QtFrame final : public QWidget {
 public:
  explicit QtFrame(QtWindow& owner) : owner_(owner) {
    // A window to assistive technology (a frame, with the title as its name), as the desktop's
    // other windows are; a plain widget would be a nameless filler. Qt deletes it with the widget.
    QAccessible::registerAccessibleInterface(new QAccessibleWidget(this, QAccessible::Window));
  }

 protected:
  // An accepted close only hides the widget, as delete-on-close is not set; the window object goes
  // on owning it.
  void closeEvent(QCloseEvent* event) override {
    if (owner_.close_requested()) {
      event->accept();
    } else {
      event->ignore();
    }
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    owner_.resized();
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    owner_.moved();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) owner_.state_changed();
    if (event->type() == QEvent::ActivationChange) owner_.activation_changed();
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    owner_.watch_covering();
    // The scale follows the screen the window is on, and that screen's own setting.
    if (auto* handle = windowHandle(); handle && !following_screen_) {
      following_screen_ = true;
      connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
        follow_screen(screen);
        owner_.scale_changed();
      });
      follow_screen(handle->screen());
    }
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ScreenChangeInternal) {
      // This can report a change that the screen signals report too; scale_changed drops the
      // repeat.
      owner_.scale_changed();
    }
    return QWidget::event(event);
  }

 private:
  // Cuts the link to the previous screen first, so that a setting changed on a monitor the window
  // has left no longer reaches it.
  void follow_screen(QScreen* screen) {
    QObject::disconnect(screen_dpi_);
    if (!screen) return;
    screen_dpi_ = connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                          [this] { owner_.scale_changed(); });
  }

  QtWindow& owner_;
  bool following_screen_ = false;
  QMetaObject::Connection screen_dpi_;
};

// Public so that make_shared can call it; the private Passkey steers callers to create, which also
// runs build. Until then there is no frame.
QtWindow::QtWindow(Passkey, const WindowConfig& config, QtContext& context,
                   std::function<void()> on_destroyed)
    : label_(config.label), context_(context), on_destroyed_(std::move(on_destroyed)) {}

QtWindow::~QtWindow() {
  // The watch's callback walks the views and overlays, and the event filter reads the frame and
  // both maps, so these two go before what they use.
  cover_watch_.reset();
  input_.reset();
  // The web views' engine views go first: their pages point into them.
  webviews_.clear();
  overlays_.clear();
  frame_.reset();
}

QWidget* QtWindow::widget() const {
  return frame_.get();
}

Result<std::shared_ptr<QtWindow>> QtWindow::create(const WindowConfig& config, QtContext& context,
                                                   std::function<void()> on_destroyed) {
  // The shared pointer has to own the window before build runs: build may show the frame and so
  // raise events, and notify locks weak_from_this, which is still empty inside a constructor.
  auto window = std::make_shared<QtWindow>(Passkey{}, config, context, std::move(on_destroyed));
  window->build(config);
  return window;
}

void QtWindow::build(const WindowConfig& config) {
  frame_ = std::make_unique<QtFrame>(*this);
  // Composited through OpenGL, the first web view in a window that shows already would make Qt
  // build the window anew (unmapped and mapped again, losing what the desktop asked of the first
  // one): a hidden GL child makes it a GL window from the start.
  if (compositing() == Compositing::GraphicsProcessor) (new QOpenGLWidget(frame_.get()))->hide();
  input_ = std::make_unique<QtWindowInput>(*this);
  frame_->setWindowTitle(QString::fromStdString(config.title));
  // Changing window flags hides a widget that is already shown, so this comes before the first
  // show.
  if (!config.decorations) frame_->setWindowFlag(Qt::FramelessWindowHint);
  frame_->setAutoFillBackground(true);
  QPalette palette = frame_->palette();
  palette.setColor(QPalette::Window, to_qcolor(config.background));
  frame_->setPalette(palette);
  if (config.min_inner_size) {
    frame_->setMinimumSize(static_cast<int>(std::lround(config.min_inner_size->width)),
                           static_cast<int>(std::lround(config.min_inner_size->height)));
  }
  if (config.position_and_size) {
    const auto& rect = *config.position_and_size;
    frame_->setGeometry(
        static_cast<int>(std::lround(rect.x)), static_cast<int>(std::lround(rect.y)),
        static_cast<int>(std::lround(rect.width)), static_cast<int>(std::lround(rect.height)));
  } else {
    frame_->resize(static_cast<int>(std::lround(config.inner_size.width)),
                   static_cast<int>(std::lround(config.inner_size.height)));
    if (config.centered) {
      // The size is read back from the frame because resize keeps to the minimum set above: an
      // inner size of 300 with a minimum of 400 is centred as 400.
      const auto placed = centred(WindowGeometry{0, 0, frame_->width(), frame_->height(), false});
      frame_->resize(placed.width, placed.height);
      place(placed.x, placed.y);
    }
  }
  // Recorded here because remember_normal_geometry ignores a hidden frame. A window that is never
  // shown still has a geometry to save.
  normal_geometry_ =
      WindowGeometry{frame_->x(), frame_->y(), frame_->width(), frame_->height(), false};
  last_scale_ = frame_->devicePixelRatioF();
  if (config.visible) frame_->show();
}

// Moves the window where the desktop lets a program place its windows (not on Wayland).
void QtWindow::place(int x, int y) {
  if (on_wayland()) {
    gtk::wayland::note_position_left_to_compositor();
    return;
  }
  frame_->move(x, y);
}

void QtWindow::restore(const WindowGeometry& geometry) {
  // A window saved at x = 3000 on a second monitor, with only a 1920 wide screen left, overlaps
  // nothing and is centred instead.
  const auto placed = on_some_screen(geometry) ? geometry : centred(geometry);
  frame_->resize(placed.width, placed.height);
  place(placed.x, placed.y);
  // Added after the size and position, so that unmaximising has the restored geometry to return
  // to.
  if (geometry.maximized) frame_->setWindowState(frame_->windowState() | Qt::WindowMaximized);
  normal_geometry_ = placed;
  // The stored geometry describes the unmaximised window only; geometry_to_save reads the
  // maximised flag from the frame at the time of saving.
  normal_geometry_->maximized = false;
}

std::optional<WindowGeometry> QtWindow::geometry_to_save() const {
  if (!normal_geometry_) return std::nullopt;
  // Checked again when saving, as the monitor the window was last on may have been unplugged
  // since.
  auto geometry =
      on_some_screen(*normal_geometry_) ? *normal_geometry_ : centred(*normal_geometry_);
  geometry.maximized = frame_ && frame_->isMaximized();
  return geometry;
}

// Keeps the last geometry seen while the window was visible and in its ordinary state. Recording a
// maximised or full-screen size here would lose the size to go back to.
void QtWindow::remember_normal_geometry() {
  if (!frame_ || !frame_->isVisible()) return;
  if (frame_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) {
    return;
  }
  normal_geometry_ =
      WindowGeometry{frame_->x(), frame_->y(), frame_->width(), frame_->height(), false};
}

bool QtWindow::close_requested() {
  WindowEventContext context;
  notify(WindowEvent{WindowEvent::CloseRequested{}}, context);
  // Read only after all handlers have run, as they share one context and any of them may prevent
  // the close.
  if (context.close_prevented()) return false;
  if (!destroyed_) {
    // Set before the callbacks, so that a later close, or one started from within them, does not
    // report the destruction twice. CloseRequested is still sent each time.
    destroyed_ = true;
    if (on_destroyed_) on_destroyed_();
    notify(WindowEvent{WindowEvent::Destroyed{}});
  }
  return true;
}

void QtWindow::resized() {
  remember_normal_geometry();
  if (auto size = inner_size()) notify(WindowEvent{WindowEvent::Resized{*size}});
}

void QtWindow::moved() {
  remember_normal_geometry();
  notify(WindowEvent{WindowEvent::Moved{}});
}

// Minimising and restoring change the reported inner size (0 × 0 while minimised).
void QtWindow::state_changed() {
  if (auto size = inner_size()) notify(WindowEvent{WindowEvent::Resized{*size}});
}

void QtWindow::activation_changed() {
  const bool active = frame_->isActiveWindow();
  if (active) {
    minimized_on_wayland_ = false;
    // The exchange spends the flag on the first activation after a remap; the next one counts as
    // brought forward again.
    if (!std::exchange(remapped_, false)) gtk::note_brought_forward();
  }
  notify(WindowEvent{WindowEvent::Focused{active}});
}

// Several sources can report one change. Going from 1.0 to 1.5, the first call notifies and stores
// 1.5, and the others find it equal and return.
void QtWindow::scale_changed() {
  const double scale = frame_->devicePixelRatioF();
  if (scale == last_scale_) return;
  last_scale_ = scale;
  notify(WindowEvent{WindowEvent::ScaleFactorChanged{scale}});
}

// Once the window has its X11 window: the overlays rest their steps and the views whose pages
// count as hidden while it is covered hide, until it shows again.
void QtWindow::watch_covering() {
  // Called on each show and after each view or overlay added to a visible window, so it must do
  // nothing once a watch exists. Only on xcb is winId an X11 window.
  if (cover_watch_ || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const bool wanted = !overlays_.empty() || std::ranges::any_of(webviews_, [](const auto& view) {
    return static_cast<QtWebView*>(view.second.get())->config().hidden_while_covered;
  });
  if (!wanted) return;
  cover_watch_ = qt::watch_covering(frame_->winId(), [this](bool covered) {
    // Kept as well as passed on, so that views and overlays added later start with the current
    // state.
    covered_ = covered;
    for (const auto& [label, view] : webviews_) {
      static_cast<QtWebView*>(view.get())->window_covered(covered);
    }
    for (const auto& [label, overlay] : overlays_) overlay->set_window_covered(covered);
  });
}

bool QtWindow::focus_cycle_key(bool backward) {
  if (focus_cycle_handlers_.empty()) return false;
  for (const auto& handler : focus_cycle_handlers_) handler(backward);
  return true;
}

void QtWindow::notify(const WindowEvent& event, WindowEventContext& context) {
  // A handler may add another, or drop the last reference to this window.
  const auto keep = weak_from_this().lock();
  // Iterating over a copy keeps the loop valid when a handler registers another, which could
  // reallocate the vector. The new handler first runs with the next event.
  const auto handlers = handlers_;
  for (const auto& handler : handlers) handler(event, context);
}

void QtWindow::notify(const WindowEvent& event) {
  // Nobody reads this context afterwards, so preventing a close has an effect only during
  // CloseRequested.
  WindowEventContext context;
  notify(event, context);
}

// Shows and raises the window, spending the activation token the desktop handed over for it (a
// notification's click, a later launch): Wayland compositors bring a window forward only with one.
void QtWindow::present() {
  const std::string token = gtk::take_fresh_activation_token();
  log(LogLevel::Debug, "shell",
      token.empty() ? "window brought forward without an activation token"
                    : "window brought forward with an activation token");
  if (!token.empty() && on_wayland()) {
    // Qt's Wayland platform spends the token it finds here with the next activation.
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
  }
  // The exchange stands first so that the flag is cleared on every call, also when a token makes
  // the remap unnecessary.
  if (std::exchange(minimized_on_wayland_, false) && token.empty() && frame_->isVisible()) {
    // Without a token (GNOME's notification buttons send none) the compositor leaves a minimised
    // window where it is, and a Wayland window cannot ask to be restored: mapped afresh, it is a
    // new window, shown and focused.
    log(LogLevel::Debug, "shell", "minimised window mapped afresh to come forward");
    frame_->hide();
    // Cleared while hidden, so that the show below maps an ordinary window and not a minimised
    // one. Other bits, such as maximised, stay.
    frame_->setWindowState(frame_->windowState() & ~Qt::WindowMinimized);
    remapped_ = true;
  }
  frame_->show();
  frame_->raise();
  frame_->activateWindow();
}

Status QtWindow::show() {
  // The lambda captures by reference and its result is returned, so the work has to be finished
  // before this call returns. The other methods built this way rely on the same.
  return call_on_main([&]() -> Status {
    present();
    return {};
  });
}

Status QtWindow::hide() {
  return call_on_main([&]() -> Status {
    frame_->hide();
    return {};
  });
}

Status QtWindow::set_focus() {
  return call_on_main([&]() -> Status {
    // The same path as show, since a hidden or minimised window has to come up before it can take
    // the focus.
    present();
    return {};
  });
}

Result<bool> QtWindow::is_minimized() {
  return call_on_main([&]() -> Result<bool> { return frame_->isMinimized(); });
}

Status QtWindow::unminimize() {
  return call_on_main([&]() -> Status {
    // Removes only the minimised bit: a window that was maximised and minimised comes back
    // maximised. Unlike present, this neither raises the window nor uses a token.
    frame_->setWindowState(frame_->windowState() & ~Qt::WindowMinimized);
    frame_->show();
    return {};
  });
}

Status QtWindow::set_fullscreen(bool fullscreen) {
  return call_on_main([&]() -> Status {
    // Also protects the remembered state: a second request for full screen would otherwise store a
    // state that already includes it.
    if (fullscreen == frame_->isFullScreen()) return {};
    if (fullscreen) {
      before_fullscreen_ = frame_->windowState();
      frame_->setWindowState(frame_->windowState() | Qt::WindowFullScreen);
    } else {
      // A window maximised before returns to maximised. If full screen was not entered through
      // this method, there may be no remembered state, and the plain state is used.
      frame_->setWindowState(before_fullscreen_.value_or(Qt::WindowNoState) &
                             ~Qt::WindowFullScreen);
    }
    return {};
  });
}

Status QtWindow::request_attention() {
  return call_on_main([&]() -> Status {
    if (on_wayland()) {
      // The notification itself is the attention asked for.
      gtk::wayland::note_attention_left_to_notifications();
      return {};
    }
    if (urgency_left_to_notifications()) return {};
    // With no duration given, the alert lasts until the window becomes active; for a window that
    // is active already Qt does nothing.
    QApplication::alert(frame_.get());
    return {};
  });
}

Result<bool> QtWindow::is_visible() {
  return call_on_main([&]() -> Result<bool> { return frame_->isVisible(); });
}

Result<bool> QtWindow::is_focused() {
  return call_on_main([&]() -> Result<bool> { return frame_->isActiveWindow(); });
}

Status QtWindow::minimize() {
  return call_on_main([&]() -> Status {
    // Noted for present, which has to map the window afresh if no activation token comes.
    // Elsewhere the flag stays false.
    minimized_on_wayland_ = on_wayland();
    frame_->showMinimized();
    return {};
  });
}

Result<bool> QtWindow::is_maximized() {
  return call_on_main([&]() -> Result<bool> { return frame_->isMaximized(); });
}

Status QtWindow::maximize() {
  return call_on_main([&]() -> Status {
    // Dropping the minimised bit in the same step brings a minimised window up maximised instead
    // of leaving it out of sight.
    frame_->setWindowState((frame_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    return {};
  });
}

Status QtWindow::unmaximize() {
  return call_on_main([&]() -> Status {
    frame_->setWindowState(frame_->windowState() & ~Qt::WindowMaximized);
    return {};
  });
}

Status QtWindow::request_close() {
  return call_on_main([&]() -> Status {
    // Goes through closeEvent, so handlers can refuse just as when the user closes the window. The
    // status returned says that the request was made, not that the window closed.
    frame_->close();
    return {};
  });
}

Status QtWindow::set_icons(const std::vector<std::shared_ptr<const Icon>>& icons) {
  return call_on_main([&]() -> Status {
    QIcon icon;
    for (const auto& each : icons) {
      const auto* decoded = dynamic_cast<const QtIcon*>(each.get());
      // A null entry ends here too, as the cast yields null. The icon is set only after the loop,
      // so one bad entry leaves the present icon as it was.
      if (!decoded) return make_error("an icon of another backend");
      // Each pixmap adds one size to the same icon, from which Qt picks the best fit for each use.
      icon.addPixmap(QPixmap::fromImage(decoded->image()));
    }
    frame_->setWindowIcon(icon);
    return {};
  });
}

Status QtWindow::set_frame_colors(const FrameColors&) {
  return call_on_main(
      [&]() -> Status { return make_error("the desktop draws this window's title bar"); });
}

Result<PhysicalSize> QtWindow::inner_size() {
  return call_on_main([&]() -> Result<PhysicalSize> {
    if (frame_->isMinimized()) return PhysicalSize{};
    const double scale = frame_->devicePixelRatioF();
    // Qt measures in logical pixels, callers get physical ones: 800 × 600 at a scale of 1.25 is
    // reported as 1000 × 750.
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(frame_->width() * scale)),
                        static_cast<std::uint32_t>(std::lround(frame_->height() * scale))};
  });
}

Result<double> QtWindow::scale_factor() {
  return call_on_main([&]() -> Result<double> { return frame_->devicePixelRatioF(); });
}

Status QtWindow::invalidate(PhysicalRect rect) {
  return call_on_main([&]() -> Status {
    const double scale = frame_->devicePixelRatioF();
    // Rounds outwards so that the whole area is repainted. At scale 1.5, x = 10 and width 10 cover
    // logical 6.67 to 13.33; floor gives 6 and the width ceil(6.67) + 1 = 8, reaching 14. Without
    // the extra one it would stop at 13.
    frame_->update(QRect(static_cast<int>(std::floor(rect.x / scale)),
                         static_cast<int>(std::floor(rect.y / scale)),
                         static_cast<int>(std::ceil(rect.width / scale)) + 1,
                         static_cast<int>(std::ceil(rect.height / scale)) + 1));
    return {};
  });
}

Result<std::shared_ptr<WebView>> QtWindow::add_webview(WebViewConfig config, LogicalRect bounds) {
  return call_on_main([&]() -> Result<std::shared_ptr<WebView>> {
    if (webviews_.contains(config.label)) {
      return make_error("a web view labelled " + config.label + " exists already");
    }
    // Copied first, because the config is moved into the new view on the next line and its label
    // is still needed as the map key.
    const auto label = config.label;
    auto created = QtWebView::create(std::move(config), label_, context_, frame_.get());
    if (!created) return created.error();
    (*created)->place(bounds);
    (void)(*created)->show();  // shown, as on every backend, until the application hides it
    (*created)->window_covered(covered_);
    webviews_[label] = *created;
    // A hidden window gets its watch from showEvent; one already visible has no show to come, and
    // this view may be the first that wants a watch.
    if (frame_->isVisible()) watch_covering();
    // The overlays stay above the web views, also those made after them.
    for (const auto& [name, overlay] : overlays_) overlay->widget()->raise();
    return std::shared_ptr<WebView>(*created);
  });
}

std::shared_ptr<WebView> QtWindow::webview(const std::string& label) {
  return call_on_main([&]() -> std::shared_ptr<WebView> {
    const auto found = webviews_.find(label);
    // An unknown label gives a null pointer, not an error, so callers have to check.
    return found == webviews_.end() ? nullptr : found->second;
  });
}

Result<std::shared_ptr<Overlay>> QtWindow::add_overlay(OverlayConfig config) {
  return call_on_main([&]() -> Result<std::shared_ptr<Overlay>> {
    if (overlays_.contains(config.label)) {
      return make_error("an overlay labelled " + config.label + " exists already");
    }
    const auto label = config.label;
    auto created = std::make_shared<QtOverlay>(std::move(config), frame_.get());
    // The callback that reported the present covering ran before this overlay was in the map, so
    // the state is handed over here.
    created->set_window_covered(covered_);
    overlays_[label] = created;
    if (frame_->isVisible()) watch_covering();
    return std::shared_ptr<Overlay>(created);
  });
}

std::shared_ptr<Overlay> QtWindow::overlay(const std::string& label) {
  return call_on_main([&]() -> std::shared_ptr<Overlay> {
    const auto found = overlays_.find(label);
    return found == overlays_.end() ? nullptr : found->second;
  });
}

Status QtWindow::on_event(std::function<void(const WindowEvent&, WindowEventContext&)> handler) {
  return call_on_main([&]() -> Status {
    // Handlers run in the order they were added and stay for the life of the window; nothing here
    // removes one.
    handlers_.push_back(std::move(handler));
    return {};
  });
}

Status QtWindow::on_focus_cycle(std::function<void(bool backward)> handler) {
  return call_on_main([&]() -> Status {
    // The first handler is what turns F6 on: until then focus_cycle lets the key through to the
    // page. With several, each is called for every press.
    focus_cycle_handlers_.push_back(std::move(handler));
    return {};
  });
}

}  // namespace shell::qt
