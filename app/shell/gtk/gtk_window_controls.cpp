// The window's own minimise, maximise and close paths, its icons and title bar colours, and the
// natively painted overlays above its web views.
#include "gtk_app.h"
#include "gtk_window.h"
#include "shell/linux/main_thread.h"

namespace shell::gtk {

Status GtkShellWindow::minimize() {
  return call_on_main([&]() -> Status {
    gtk_window_iconify(window_);
    return {};
  });
}

Result<bool> GtkShellWindow::is_maximized() {
  return call_on_main([&]() -> Result<bool> { return gtk_window_is_maximized(window_) != 0; });
}

Status GtkShellWindow::maximize() {
  return call_on_main([&]() -> Status {
    gtk_window_maximize(window_);
    return {};
  });
}

Status GtkShellWindow::unmaximize() {
  return call_on_main([&]() -> Status {
    gtk_window_unmaximize(window_);
    return {};
  });
}

// Queued, like the window manager's close: the handlers run from the main loop, never inside
// the caller's own event handling.
Status GtkShellWindow::request_close() {
  auto* window = GTK_WINDOW(g_object_ref(window_));
  post_to_main([window] {
    // A destroyed window is no longer realized, and closing it does nothing.
    gtk_window_close(window);
    g_object_unref(window);
  });
  return {};
}

Status GtkShellWindow::set_icons(const std::vector<std::shared_ptr<const Icon>>& icons) {
  return call_on_main([&]() -> Status { return gtk::set_icons(window_, icons); });
}

Status GtkShellWindow::set_frame_colors(const FrameColors& colors) {
  return call_on_main([&]() -> Status {
    return set_title_bar_colors(window_, gtk_widget_get_name(GTK_WIDGET(window_)), colors,
                                frame_style_);
  });
}

Result<std::shared_ptr<Overlay>> GtkShellWindow::add_overlay(OverlayConfig config) {
  return call_on_main([&]() -> Result<std::shared_ptr<Overlay>> {
    if (overlays_.contains(config.label)) {
      return make_error("an overlay labelled " + config.label + " exists already");
    }
    const auto label = config.label;
    auto created = std::make_shared<GtkShellOverlay>(std::move(config), window_, layout_);
    overlays_[label] = created;
    return std::shared_ptr<Overlay>(created);
  });
}

std::shared_ptr<Overlay> GtkShellWindow::overlay(const std::string& label) {
  return call_on_main([&]() -> std::shared_ptr<Overlay> {
    const auto found = overlays_.find(label);
    return found == overlays_.end() ? nullptr : found->second;
  });
}

Result<std::shared_ptr<const Icon>> GtkApp::load_icon(std::string_view png, std::uint32_t size) {
  return call_on_main([&]() { return decode_icon(png, size); });
}

}  // namespace shell::gtk
