// A top-level window: a QWidget whose client area holds web views (and overlays) at exact
// positions, in logical pixels. Undecorated windows are moved and resized through the desktop's
// own interactive move and resize.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/api/shell.h"
#include "shell/core/window_state.h"

namespace shell::qt {

class QtContext;
class QtFrame;
class QtOverlay;
class QtWindowInput;

// A decoded window icon.
class QtIcon final : public Icon {
 public:
  explicit QtIcon(QImage image) : image_(std::move(image)) {}
  std::uint32_t size() const override { return static_cast<std::uint32_t>(image_.width()); }
  const QImage& image() const { return image_; }

 private:
  QImage image_;
};

class QtWindow final : public Window, public std::enable_shared_from_this<QtWindow> {
  struct Passkey {};

 public:
  // `on_destroyed` runs as the window closes for good, while its state can still be read.
  static Result<std::shared_ptr<QtWindow>> create(const WindowConfig& config, QtContext& context,
                                                  std::function<void()> on_destroyed);
  QtWindow(Passkey, const WindowConfig& config, QtContext& context,
           std::function<void()> on_destroyed);
  ~QtWindow() override;

  QWidget* widget() const;
  // Puts the window where it was: size, a position still on a monitor, maximised state.
  void restore(const WindowGeometry& geometry);
  // The size and position the window has when not maximised, and whether it is maximised now.
  std::optional<WindowGeometry> geometry_to_save() const;

  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<bool> is_minimized() override;
  Status unminimize() override;
  Status set_fullscreen(bool fullscreen) override;
  Status request_attention() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Status minimize() override;
  Result<bool> is_maximized() override;
  Status maximize() override;
  Status unmaximize() override;
  Status request_close() override;
  Status set_icons(const std::vector<std::shared_ptr<const Icon>>& icons) override;
  Status set_frame_colors(const FrameColors& colors) override;
  Result<PhysicalSize> inner_size() override;
  Result<double> scale_factor() override;
  Status invalidate(PhysicalRect rect) override;
  Result<std::shared_ptr<WebView>> add_webview(WebViewConfig config, LogicalRect bounds) override;
  std::shared_ptr<WebView> webview(const std::string& label) override;
  Result<std::shared_ptr<Overlay>> add_overlay(OverlayConfig config) override;
  std::shared_ptr<Overlay> overlay(const std::string& label) override;
  Status on_event(std::function<void(const WindowEvent&, WindowEventContext&)> handler) override;
  Status on_focus_cycle(std::function<void(bool backward)> handler) override;

 private:
  friend class QtFrame;
  friend class QtWindowInput;
  void build(const WindowConfig& config);
  void present();
  void place(int x, int y);
  // From the frame's events.
  bool close_requested();
  void resized();
  void moved();
  void state_changed();
  void activation_changed();
  void scale_changed();
  void watch_covering();
  bool focus_cycle_key(bool backward);
  void remember_normal_geometry();
  void notify(const WindowEvent& event, WindowEventContext& context);
  void notify(const WindowEvent& event);

  std::string label_;
  QtContext& context_;
  std::function<void()> on_destroyed_;
  std::unique_ptr<QtFrame> frame_;
  std::unique_ptr<QtWindowInput> input_;
  std::map<std::string, std::shared_ptr<WebView>> webviews_;
  std::map<std::string, std::shared_ptr<QtOverlay>> overlays_;
  std::vector<std::function<void(const WindowEvent&, WindowEventContext&)>> handlers_;
  std::vector<std::function<void(bool)>> focus_cycle_handlers_;
  std::optional<WindowGeometry> normal_geometry_;
  std::optional<Qt::WindowStates> before_fullscreen_;
  double last_scale_ = 1.0;
  std::unique_ptr<class CoverWatch> cover_watch_;
  bool covered_ = false;  // fully covered by other windows, as the X server last said
  // Minimised by the app on Wayland, whose compositors never say a window was minimised or
  // restored: until the window is active again.
  bool minimized_on_wayland_ = false;
  // Mapped afresh by the app itself: the activation that follows is not the desktop's doing.
  bool remapped_ = false;
  bool destroyed_ = false;
};

}  // namespace shell::qt
