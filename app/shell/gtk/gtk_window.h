// A top-level window: a GtkWindow whose client area is a layout container holding web views at
// exact positions. Undecorated windows keep resize borders of their own.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtk_chrome.h"
#include "gtk_overlay.h"
#include "shell/api/shell.h"
#include "shell/core/window_state.h"
#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

class WebContext;

class GtkShellWindow final : public Window {
  struct Passkey {};

 public:
  // `on_destroyed` runs as GTK destroys the window, while its state can still be read.
  static Result<std::shared_ptr<GtkShellWindow>> create(const WindowConfig& config,
                                                        WebContext& context,
                                                        std::function<void()> on_destroyed);
  GtkShellWindow(Passkey, const WindowConfig& config, WebContext& context,
                 std::function<void()> on_destroyed);
  ~GtkShellWindow() override;

  GtkWindow* widget() const { return window_; }

  // Puts the window where it was: size, a position still on a monitor, maximised state.
  void restore(const WindowGeometry& geometry);
  // The size and position the window has when not maximised (a position on a monitor), and
  // whether it is maximised now. Known until the window object goes, also once GTK destroyed it.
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
  void build(const WindowConfig& config);
  void install_resize_borders();
  std::optional<GdkWindowEdge> resize_edge_at(double x, double y) const;
  bool iconified() const;
  void remember_normal_geometry();
  void emit(const WindowEvent& event, WindowEventContext& context);
  void emit(const WindowEvent& event);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_border_press(GtkGestureMultiPress*, gint, gdouble x, gdouble y, gpointer self);
  static void on_border_motion(GtkEventControllerMotion*, gdouble x, gdouble y, gpointer self);

  std::string label_;
  WebContext& context_;
  std::function<void()> on_destroyed_;
  GtkWindow* window_ = nullptr;  // owned by GTK's list of top-level windows until destroyed
  GtkLayout* layout_ = nullptr;  // owned by the window
  GObjectPtr<GtkGesture> border_press_;
  GObjectPtr<GtkEventController> border_motion_;
  GObjectPtr<GtkCssProvider> css_;
  std::map<std::string, std::shared_ptr<WebView>> webviews_;
  std::map<std::string, std::shared_ptr<GtkShellOverlay>> overlays_;
  std::unique_ptr<ScreenStyle> frame_style_;
  std::vector<std::function<void(const WindowEvent&, WindowEventContext&)>> handlers_;
  std::vector<std::function<void(bool)>> focus_cycle_handlers_;
  int last_width_ = 0;
  int last_height_ = 0;
  int last_x_ = 0;
  int last_y_ = 0;
  bool destroyed_ = false;
  std::optional<WindowGeometry> normal_geometry_;
  std::optional<WindowGeometry> previous_normal_geometry_;
  bool maximized_ = false;
};

}  // namespace shell::gtk
