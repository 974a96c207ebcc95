/*
 * Decodes PNG data into square icons, hands them to GTK windows, and colours title bars by
 * generating CSS. Each coloured window has its own style provider, registered for the whole
 * screen, and its rules are confined to that window by widget name. A title bar can be coloured
 * only if GTK draws it, so the first call must come before the window is realized; later calls
 * just load new rules. Failures come back as error results.
 */
#include "gtk_chrome.h"

namespace shell::gtk {
namespace {

std::string css_color(Color c) {
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(c.a / 255.0) + ")";
}

// The header bar in the caption colour with its title and buttons in the text colour, a lower
// edge and window outline in the border colour; hovered buttons lighten, close turns red as the
// desktop's own close buttons do.
std::string title_bar_css(const std::string& name, const FrameColors& colors) {
  const auto caption = css_color(colors.caption), text = css_color(colors.text),
             border = css_color(colors.border);
  // The provider applies to every window on the screen, so each rule starts with this widget's
  // name as an id selector. Windows sharing a name would share colours.
  const std::string window = "#" + name;
  return window + " headerbar.titlebar {background: " + caption + "; color: " + text +
         "; border-bottom: 1px solid " + border + "; box-shadow: none; border-radius: 0;}\n" +
         window + " headerbar.titlebar .title {color: " + text + ";}\n" + window +
         " headerbar.titlebar button {background: transparent; color: " + text +
         "; border: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;}\n" +
         window + " headerbar.titlebar button:hover {background: alpha(" + text + ", 0.12);}\n" +
         window +
         " headerbar.titlebar button.close:hover {background: #C42B1C; color: #FFFFFF;}\n" +
         window + " headerbar.titlebar button:active {background: alpha(" + text + ", 0.2);}\n" +
         window + " decoration {box-shadow: 0 0 0 1px " + border + "; border-radius: 0;}\n";
}

}  // namespace

ScreenStyle::ScreenStyle() : provider_(adopt(gtk_css_provider_new())) {
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(provider_.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

ScreenStyle::~ScreenStyle() {
  // The screen holds its own reference to the provider, so releasing ours alone would leave the
  // rules in force.
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                               GTK_STYLE_PROVIDER(provider_.get()));
}

void ScreenStyle::load(const std::string& css) {
  // Loading replaces whatever the provider held before, so repeated colour changes do not pile up.
  // The length -1 means the text is NUL-terminated.
  gtk_css_provider_load_from_data(provider_.get(), css.c_str(), -1, nullptr);
}

std::uint32_t PixbufIcon::size() const {
  // decode_icon makes its pixbufs square, so the width stands for both sides.
  return static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf_.get()));
}

Result<std::shared_ptr<const Icon>> decode_icon(std::string_view png, std::uint32_t size) {
  if (size == 0 || size > 4096) return make_error("no icon of " + std::to_string(size) + " px");
  auto loader = adopt(gdk_pixbuf_loader_new());
  GError* raw_error = nullptr;
  // Closing is tried only after a successful write, so raw_error is set at most once. Closing also
  // finishes the decoding, which is where a truncated image shows up.
  const bool loaded =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              &raw_error) &&
      gdk_pixbuf_loader_close(loader.get(), &raw_error);
  GErrorPtr error(raw_error);
  if (!loaded) return make_error(error ? error->message : "unreadable image");
  auto* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return make_error("unreadable image");
  const int side = static_cast<int>(size);
  // The decoded pixbuf belongs to the loader, which goes when this function returns, so an exact
  // match needs a reference of its own. Scaling yields a new object to adopt. With size 32, a
  // 32x32 image is shared, while a 64x32 one is squeezed to 32x32 without keeping its proportions.
  auto pixbuf = gdk_pixbuf_get_width(decoded) == side && gdk_pixbuf_get_height(decoded) == side
                    ? retain(decoded)
                    : adopt(gdk_pixbuf_scale_simple(decoded, side, side, GDK_INTERP_HYPER));
  if (!pixbuf) return make_error("the image could not be scaled");
  return std::shared_ptr<const Icon>(std::make_shared<PixbufIcon>(std::move(pixbuf)));
}

Status set_icons(GtkWindow* window, const std::vector<std::shared_ptr<const Icon>>& icons) {
  GList* pixbufs = nullptr;
  for (const auto& icon : icons) {
    // Null entries and icons of another class fail the cast and are skipped. If none remain, the
    // window keeps the icons it has.
    if (const auto* own = dynamic_cast<const PixbufIcon*>(icon.get())) {
      pixbufs = g_list_append(pixbufs, own->pixbuf());
    }
  }
  if (!pixbufs) return make_error("no icon to set");
  gtk_window_set_icon_list(window, pixbufs);  // takes references of its own
  // Frees only the list cells; the pixbufs still belong to the icons.
  g_list_free(pixbufs);
  return {};
}

Status set_title_bar_colors(GtkWindow* window, const std::string& name, const FrameColors& colors,
                            std::unique_ptr<ScreenStyle>& style) {
  if (!gtk_window_get_decorated(window)) return make_error("the window has no title bar");
  // A title bar set earlier is kept, so colours can still change once the window is realized.
  // Without one, it is too late by then, because GTK needs a custom title bar before realization.
  if (!gtk_window_get_titlebar(window)) {
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
      return make_error("the window's title bar is the window manager's");
    }
    auto* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(window));
    gtk_widget_show(bar);
    gtk_window_set_titlebar(window, bar);
  }
  // Made once and then reused, so a later call replaces this window's rules. The caller owns it,
  // and the colours last as long as it does.
  if (!style) style = std::make_unique<ScreenStyle>();
  style->load(title_bar_css(name, colors));
  return {};
}

}  // namespace shell::gtk
