#include "qt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <cmath>

#include "qt_webview.h"
#include "shell/api/log.h"
#include "shell/core/timeline.h"

namespace shell::qt {
namespace {

QColor to_qcolor(Color color) {
  return QColor(color.r, color.g, color.b, color.a);
}

bool on_some_screen(const WindowGeometry& geometry) {
  const QRect rect(geometry.x, geometry.y, geometry.width, geometry.height);
  for (const auto* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(rect)) return true;
  }
  return false;
}

WindowGeometry centred(WindowGeometry geometry) {
  if (const auto* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    geometry.x = area.x() + (area.width() - geometry.width) / 2;
    geometry.y = area.y() + (area.height() - geometry.height) / 2;
  }
  return geometry;
}

}  // namespace

// The top-level widget: hands its events to the window.
class QtFrame final : public QWidget {
 public:
  explicit QtFrame(QtWindow& owner) : owner_(owner) {}

 protected:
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
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ScreenChangeInternal) {
      owner_.scale_changed();
    }
    return QWidget::event(event);
  }

 private:
  QtWindow& owner_;
};

QtWindow::QtWindow(Passkey, const WindowConfig& config, QtContext& context,
                   std::function<void()> on_destroyed)
    : label_(config.label), context_(context), on_destroyed_(std::move(on_destroyed)) {}

QtWindow::~QtWindow() {
  // The web views' engine views go first: their pages point into them.
  webviews_.clear();
  frame_.reset();
}

QWidget* QtWindow::widget() const {
  return frame_.get();
}

Result<std::shared_ptr<QtWindow>> QtWindow::create(const WindowConfig& config, QtContext& context,
                                                   std::function<void()> on_destroyed) {
  auto window = std::make_shared<QtWindow>(Passkey{}, config, context, std::move(on_destroyed));
  window->build(config);
  return window;
}

void QtWindow::build(const WindowConfig& config) {
  frame_ = std::make_unique<QtFrame>(*this);
  frame_->setWindowTitle(QString::fromStdString(config.title));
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
      const auto placed = centred(WindowGeometry{0, 0, frame_->width(), frame_->height(), false});
      frame_->move(placed.x, placed.y);
    }
  }
  normal_geometry_ =
      WindowGeometry{frame_->x(), frame_->y(), frame_->width(), frame_->height(), false};
  last_scale_ = frame_->devicePixelRatioF();
  if (config.visible) frame_->show();
}

void QtWindow::restore(const WindowGeometry& geometry) {
  const auto placed = on_some_screen(geometry) ? geometry : centred(geometry);
  frame_->setGeometry(placed.x, placed.y, placed.width, placed.height);
  if (geometry.maximized) frame_->setWindowState(frame_->windowState() | Qt::WindowMaximized);
  normal_geometry_ = placed;
  normal_geometry_->maximized = false;
}

std::optional<WindowGeometry> QtWindow::geometry_to_save() const {
  if (!normal_geometry_) return std::nullopt;
  auto geometry =
      on_some_screen(*normal_geometry_) ? *normal_geometry_ : centred(*normal_geometry_);
  geometry.maximized = frame_ && frame_->isMaximized();
  return geometry;
}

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
  if (context.close_prevented()) return false;
  if (!destroyed_) {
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
  notify(WindowEvent{WindowEvent::Focused{frame_->isActiveWindow()}});
}

void QtWindow::scale_changed() {
  const double scale = frame_->devicePixelRatioF();
  if (scale == last_scale_) return;
  last_scale_ = scale;
  notify(WindowEvent{WindowEvent::ScaleFactorChanged{scale}});
}

bool QtWindow::focus_cycle_key(bool backward) {
  if (focus_cycle_handlers_.empty()) return false;
  for (const auto& handler : focus_cycle_handlers_) handler(backward);
  return true;
}

void QtWindow::notify(const WindowEvent& event, WindowEventContext& context) {
  // A handler may add another, or drop the last reference to this window.
  const auto keep = weak_from_this().lock();
  const auto handlers = handlers_;
  for (const auto& handler : handlers) handler(event, context);
}

void QtWindow::notify(const WindowEvent& event) {
  WindowEventContext context;
  notify(event, context);
}

Status QtWindow::show() {
  frame_->show();
  frame_->raise();
  frame_->activateWindow();
  return {};
}

Status QtWindow::hide() {
  frame_->hide();
  return {};
}

Status QtWindow::set_focus() {
  frame_->raise();
  frame_->activateWindow();
  return {};
}

Result<bool> QtWindow::is_minimized() {
  return frame_->isMinimized();
}

Status QtWindow::unminimize() {
  frame_->setWindowState(frame_->windowState() & ~Qt::WindowMinimized);
  frame_->show();
  return {};
}

Status QtWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen == frame_->isFullScreen()) return {};
  if (fullscreen) {
    before_fullscreen_ = frame_->windowState();
    frame_->setWindowState(frame_->windowState() | Qt::WindowFullScreen);
  } else {
    frame_->setWindowState(before_fullscreen_.value_or(Qt::WindowNoState) & ~Qt::WindowFullScreen);
  }
  return {};
}

Status QtWindow::request_attention() {
  QApplication::alert(frame_.get());
  return {};
}

Result<bool> QtWindow::is_visible() {
  return frame_->isVisible();
}

Result<bool> QtWindow::is_focused() {
  return frame_->isActiveWindow();
}

Status QtWindow::minimize() {
  frame_->showMinimized();
  return {};
}

Result<bool> QtWindow::is_maximized() {
  return frame_->isMaximized();
}

Status QtWindow::maximize() {
  frame_->setWindowState((frame_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
  return {};
}

Status QtWindow::unmaximize() {
  frame_->setWindowState(frame_->windowState() & ~Qt::WindowMaximized);
  return {};
}

Status QtWindow::request_close() {
  frame_->close();
  return {};
}

Status QtWindow::set_icons(const std::vector<std::shared_ptr<const Icon>>& icons) {
  QIcon icon;
  for (const auto& each : icons) {
    const auto* decoded = dynamic_cast<const QtIcon*>(each.get());
    if (!decoded) return make_error("an icon of another backend");
    icon.addPixmap(QPixmap::fromImage(decoded->image()));
  }
  frame_->setWindowIcon(icon);
  return {};
}

Status QtWindow::set_frame_colors(const FrameColors&) {
  return make_error("the desktop draws this window's title bar");
}

Result<PhysicalSize> QtWindow::inner_size() {
  if (frame_->isMinimized()) return PhysicalSize{};
  const double scale = frame_->devicePixelRatioF();
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(frame_->width() * scale)),
                      static_cast<std::uint32_t>(std::lround(frame_->height() * scale))};
}

Result<double> QtWindow::scale_factor() {
  return frame_->devicePixelRatioF();
}

Status QtWindow::invalidate(PhysicalRect rect) {
  const double scale = frame_->devicePixelRatioF();
  frame_->update(QRect(static_cast<int>(std::floor(rect.x / scale)),
                       static_cast<int>(std::floor(rect.y / scale)),
                       static_cast<int>(std::ceil(rect.width / scale)) + 1,
                       static_cast<int>(std::ceil(rect.height / scale)) + 1));
  return {};
}

Result<std::shared_ptr<WebView>> QtWindow::add_webview(WebViewConfig config, LogicalRect bounds) {
  if (webviews_.contains(config.label)) {
    return make_error("a web view labelled " + config.label + " exists already");
  }
  const auto label = config.label;
  auto created = QtWebView::create(std::move(config), label_, context_, frame_.get());
  if (!created) return created.error();
  (*created)->place(bounds);
  webviews_[label] = *created;
  return std::shared_ptr<WebView>(*created);
}

std::shared_ptr<WebView> QtWindow::webview(const std::string& label) {
  const auto found = webviews_.find(label);
  return found == webviews_.end() ? nullptr : found->second;
}

Result<std::shared_ptr<Overlay>> QtWindow::add_overlay(OverlayConfig) {
  return make_error("overlays are not ready on this backend");
}

std::shared_ptr<Overlay> QtWindow::overlay(const std::string&) {
  return nullptr;
}

Status QtWindow::on_event(std::function<void(const WindowEvent&, WindowEventContext&)> handler) {
  handlers_.push_back(std::move(handler));
  return {};
}

Status QtWindow::on_focus_cycle(std::function<void(bool backward)> handler) {
  focus_cycle_handlers_.push_back(std::move(handler));
  return {};
}

}  // namespace shell::qt
