// Window icons decoded into pixbufs, and the colours of a window's title bar, drawn by GTK as a
// header bar so that the application's colours apply to it.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/chrome.h"
#include "shell/api/result.h"
#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

class PixbufIcon final : public Icon {
 public:
  explicit PixbufIcon(GObjectPtr<GdkPixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {}
  std::uint32_t size() const override;
  GdkPixbuf* pixbuf() const { return pixbuf_.get(); }

 private:
  GObjectPtr<GdkPixbuf> pixbuf_;
};

Result<std::shared_ptr<const Icon>> decode_icon(std::string_view png, std::uint32_t size);
Status set_icons(GtkWindow* window, const std::vector<std::shared_ptr<const Icon>>& icons);

// Style rules added to the screen for as long as it lives.
class ScreenStyle {
 public:
  ScreenStyle();
  ~ScreenStyle();
  ScreenStyle(const ScreenStyle&) = delete;
  ScreenStyle& operator=(const ScreenStyle&) = delete;
  void load(const std::string& css);

 private:
  GObjectPtr<GtkCssProvider> provider_;
};

// Gives a decorated window that is not shown yet a header bar in the colours; `style` keeps the
// rules alive with the window. `name` is the window's widget name.
Status set_title_bar_colors(GtkWindow* window, const std::string& name, const FrameColors& colors,
                            std::unique_ptr<ScreenStyle>& style);

}  // namespace shell::gtk
