/*
 * Supplies the pieces a system tray needs from GTK: the default window icons as raw pixels, and an
 * XEmbed icon with a GTK menu to fall back on. create_gtk_tray hands both to start_system_tray,
 * which receives a factory and not a finished icon, so GtkXembedIcon exists only once that factory
 * is called. Clicks, menu choices and docking travel from GTK signals to the callbacks in
 * TrayFallbackEvents. Those signals carry a raw pointer to the icon, so drop has to take them down
 * before the object goes, and the destructor calls it.
 */
#include "gtk_tray.h"

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "shell/linux/gobject_ptr.h"
#include "shell/linux/system_tray.h"
#include "x11_desktop.h"

namespace shell::gtk {
namespace {

// The application's window icons as the item's images.
std::vector<IconImage> icon_images() {
  std::vector<IconImage> images;
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* it = icons; it; it = it->next) {
    // The list's cells are ours to free but the pixbufs are not, so they are only read here and
    // just the list is released below.
    auto* pixbuf = GDK_PIXBUF(it->data);
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // Only 8-bit images with at least red, green and blue can be copied byte by byte; others are
    // left out, and the result may be empty.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) continue;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    IconImage image{width, height, {}};
    image.argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are stepped by stride and not by width * channels, because a pixbuf may pad the end
        // of its rows.
        const guchar* p = pixels + y * stride + x * channels;
        // Reorders RGBA to ARGB: a pixel 10, 20, 30 with alpha 128 becomes 128, 10, 20, 30.
        // Without an alpha channel it is written as opaque, 255.
        image.argb.insert(image.argb.end(), {channels == 4 ? p[3] : guchar{255}, p[0], p[1], p[2]});
      }
    }
    images.push_back(std::move(image));
  }
  g_list_free(icons);
  return images;
}

// GTK's XEmbed icon, on X11 only. It docks in a system tray now, or in the first one that starts.
class GtkXembedIcon final : public TrayFallback {
 public:
  explicit GtkXembedIcon(TrayFallbackEvents events) : events_(std::move(events)) {}
  ~GtkXembedIcon() override { drop(); }
  GtkXembedIcon(const GtkXembedIcon&) = delete;
  GtkXembedIcon& operator=(const GtkXembedIcon&) = delete;

  bool possible() const override { return x11::display_is_x11(); }
  bool tray_present() const override { return x11::xembed_tray_present(); }
  bool may_show(const std::string&) const override { return true; }
  void show(const std::string& tooltip, const std::vector<MenuEntry>& menu, bool) override;
  void drop() override;

  void show_text(const std::string& id, const std::string& text) override {
    if (auto* widget = widget_for(id)) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
  }
  void show_checked(const std::string& id, bool checked) override {
    if (auto* widget = widget_for(id)) show_check(widget, checked);
  }

 private:
  GtkWidget* build_gtk_menu(const std::vector<MenuEntry>& menu);
  // Returns null for an id the menu lacks. Separators are never entered in widgets_, so they can't
  // be found or changed either.
  GtkWidget* widget_for(const std::string& id) const {
    const auto found = widgets_.find(id);
    return found == widgets_.end() ? nullptr : GTK_WIDGET(found->second.get());
  }
  void show_check(GtkWidget* widget, bool checked) {
    // An id may belong to a plain entry, which has no mark to set. build_gtk_menu relies on this
    // too, as it calls here for plain and check entries alike.
    if (!GTK_IS_CHECK_MENU_ITEM(widget)) return;
    // Setting the mark emits "activate", which must not count as a click.
    quiet_ = true;
    // The signal is emitted inside this call, so raising quiet_ just around it silences this
    // change and no later click.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
    quiet_ = false;
  }
  void report(const TrayEvent& event) const {
    if (events_.on_event) events_.on_event(event);
  }

  TrayFallbackEvents events_;
  // While true, the menu's "activate" handler reports nothing.
  bool quiet_ = false;
  std::map<std::string, GObjectPtr<GObject>> widgets_;  // the menu's entries by id
  GObjectPtr<GtkStatusIcon> status_icon_;
  GObjectPtr<GtkWidget> gtk_menu_;
};

// Returns a new menu and fills widgets_ along the way, so that show_text and show_checked can
// later reach an entry by its id. If two entries share an id, the later one is found there, though
// both still report clicks.
GtkWidget* GtkXembedIcon::build_gtk_menu(const std::vector<MenuEntry>& menu) {
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const auto& entry : menu) {
    GtkWidget* widget = nullptr;
    if (entry.kind == MenuEntry::Kind::Separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = entry.kind == MenuEntry::Kind::Check
                   ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                   : gtk_menu_item_new_with_label(entry.label.c_str());
      // The widget keeps its own copy of the id, freed with it, because the entries passed in need
      // not outlive this call.
      g_object_set_data_full(G_OBJECT(widget), "id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
                         auto* icon = static_cast<GtkXembedIcon*>(self);
                         if (icon->quiet_ || !icon->events_.on_menu) return;
                         icon->events_.on_menu(static_cast<const char*>(
                             g_object_get_data(G_OBJECT(activated), "id")));
                       }),
                       this);
      widgets_[entry.id] = retain(G_OBJECT(widget));
      show_check(widget, entry.checked);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
  }
  gtk_widget_show_all(gtk_menu);
  return gtk_menu;
}

void GtkXembedIcon::show(const std::string& tooltip, const std::vector<MenuEntry>& menu, bool) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* image = nullptr;
  for (GList* it = icons; it; it = it->next) {
    // The largest image: the tray scales it to its own size.
    if (!image || gdk_pixbuf_get_width(GDK_PIXBUF(it->data)) > gdk_pixbuf_get_width(image)) {
      // The comparison is strict, so widths 16, 48, 32 choose 48, and among equal widths the first
      // one stays.
      image = GDK_PIXBUF(it->data);
    }
  }
  // With no default icons the status icon starts without an image but still works as a tray
  // client.
  status_icon_ = adopt(image ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new());
  g_list_free(icons);
  gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip.c_str());
  gtk_status_icon_set_title(status_icon_.get(), tooltip.c_str());
  // g_object_ref_sink leaves us a reference of our own, which adopt then takes over; drop gives it
  // back.
  gtk_menu_ = adopt(g_object_ref_sink(build_gtk_menu(menu)));

  g_signal_connect(
      status_icon_.get(), "button-press-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        // A double click arrives as its own event type, after the ordinary press events of its
        // clicks, so a listener sees Click reports before DoubleClick.
        const auto kind = event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::DoubleClick
                                                           : TrayEvent::Kind::Click;
        const auto button = event->button == 1   ? TrayEvent::Button::Left
                            : event->button == 3 ? TrayEvent::Button::Right
                                                 : TrayEvent::Button::Middle;
        static_cast<GtkXembedIcon*>(self)->report({kind, button, TrayEvent::ButtonState::Down});
        // FALSE lets GTK go on handling the press, which is how "popup-menu" comes to be emitted.
        return FALSE;
      }),
      this);
  g_signal_connect(
      status_icon_.get(), "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        const auto button = event->button == 1   ? TrayEvent::Button::Left
                            : event->button == 3 ? TrayEvent::Button::Right
                                                 : TrayEvent::Button::Middle;
        static_cast<GtkXembedIcon*>(self)->report(
            {TrayEvent::Kind::Click, button, TrayEvent::ButtonState::Up});
        return FALSE;
      }),
      this);
  g_signal_connect(status_icon_.get(), "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     auto* icon = static_cast<GtkXembedIcon*>(self);
                     // A null trigger event makes GTK use the event it is handling at the moment.
                     gtk_menu_popup_at_pointer(GTK_MENU(icon->gtk_menu_.get()), nullptr);
                   }),
                   this);
  g_signal_connect(status_icon_.get(), "notify::embedded",
                   G_CALLBACK(+[](GtkStatusIcon* status_icon, GParamSpec*, gpointer self) {
                     auto* icon = static_cast<GtkXembedIcon*>(self);
                     // The property also changes when the icon leaves a tray, and only docking is
                     // reported.
                     if (!gtk_status_icon_is_embedded(status_icon)) return;
                     if (icon->events_.on_docked) icon->events_.on_docked();
                   }),
                   this);
  gtk_status_icon_set_visible(status_icon_.get(), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Can be called repeatedly or before show: each part is skipped or already empty when there is
// nothing to release.
void GtkXembedIcon::drop() {
  widgets_.clear();
  // Giving up our reference would not be enough, since GTK holds the menu through its own popup
  // window. Destroying it also ends the entries' "activate" handlers, which point to this object.
  if (gtk_menu_) gtk_widget_destroy(gtk_menu_.get());
  gtk_menu_.reset();
  if (!status_icon_) return;
  // Disconnected before the icon is hidden, so that nothing the hiding triggers calls back into
  // this object.
  g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
  // GtkStatusIcon is deprecated but it is GTK's XEmbed tray client.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(status_icon_.get(), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  status_icon_.reset();
}

}  // namespace

Result<std::shared_ptr<Tray>> create_gtk_tray(TrayConfig config) {
  return start_system_tray(
      std::move(config),
      {icon_images, [](TrayFallbackEvents events) -> std::unique_ptr<TrayFallback> {
         return std::make_unique<GtkXembedIcon>(std::move(events));
       }});
}

}  // namespace shell::gtk
