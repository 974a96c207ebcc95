#include "gtk_tray.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/api/log.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"
#include "shell/linux/sni_tray.h"
#include "x11_desktop.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::tray";

// The application's window icons as the item's images.
std::vector<IconImage> icon_images() {
  std::vector<IconImage> images;
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* it = icons; it; it = it->next) {
    auto* pixbuf = GDK_PIXBUF(it->data);
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) continue;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    IconImage image{width, height, {}};
    image.argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        image.argb.insert(image.argb.end(), {channels == 4 ? p[3] : guchar{255}, p[0], p[1], p[2]});
      }
    }
    images.push_back(std::move(image));
  }
  g_list_free(icons);
  return images;
}

// ---- menu items ------------------------------------------------------------------------------

// One entry of the menu. It exists from the start, whichever kind of tray then shows it, and
// keeps its state so that the menu built once the desktop has answered shows the latest.
class GtkTrayItem final : public MenuItem {
 public:
  GtkTrayItem(const MenuEntry& entry, bool* quiet, const std::unique_ptr<SniTray>* sni)
      : id_(entry.id), text_(entry.label), checked_(entry.checked), quiet_(quiet), sni_(sni) {}

  std::string id() const override { return id_; }
  const std::string& text() const { return text_; }

  Status set_checked(bool checked) override {
    return call_on_main([&]() -> Status {
      checked_ = checked;
      if (sni_ && *sni_) (*sni_)->show_checked(id_, checked_);
      show_check();
      return {};
    });
  }

  Status set_text(const std::string& text) override {
    return call_on_main([&]() -> Status {
      text_ = text;
      if (sni_ && *sni_) (*sni_)->show_text(id_, text_);
      if (widget_) gtk_menu_item_set_label(GTK_MENU_ITEM(widget_.get()), text_.c_str());
      return {};
    });
  }

  void show_in_gtk_menu(GtkWidget* widget) {
    widget_ = retain(G_OBJECT(widget));
    show_check();
  }
  void leave_gtk_menu() { widget_.reset(); }
  // The tray is going away: nothing shows the entry any more.
  void leave_tray() {
    leave_gtk_menu();
    sni_ = nullptr;
  }

 private:
  void show_check() {
    if (widget_ && GTK_IS_CHECK_MENU_ITEM(widget_.get())) {
      // Setting the mark emits "activate", which must not count as a click.
      *quiet_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_.get()), checked_);
      *quiet_ = false;
    }
  }

  std::string id_;
  std::string text_;
  bool checked_;
  bool* quiet_;
  const std::unique_ptr<SniTray>* sni_;  // the tray's item, while the tray lives
  GObjectPtr<GObject> widget_;
};

// ---- the tray ----------------------------------------------------------------------------------

// A StatusNotifierItem where a watcher takes it; otherwise, on X11, GTK's XEmbed icon. Neither
// waits for the bus or the display's tray: both answer on the main loop.
class GtkTray final : public Tray {
 public:
  explicit GtkTray(TrayConfig config);
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  void start();

  std::shared_ptr<MenuItem> item(const std::string& id) override {
    for (const auto& item : items_) {
      if (item->id() == id) return item;
    }
    return nullptr;
  }
  bool shown() const override { return shown_ != Shown::No; }

 private:
  void item_answered(const Status& status);
  void item_shown_late();
  void fall_back(const std::string& why);
  void ready(const Status& status);
  void shown_late(const char* how);
  void show_as_xembed_icon();
  void drop_xembed_icon();

  void report(TrayEvent event) const {
    if (config_.on_event) config_.on_event(event);
  }
  void chosen(const std::string& id) const {
    if (config_.on_menu) config_.on_menu(id);
  }
  std::shared_ptr<GtkTrayItem> item_for(const MenuEntry& entry) const;
  GtkWidget* build_gtk_menu();

  TrayConfig config_;
  bool quiet_ = false;
  std::vector<std::shared_ptr<GtkTrayItem>> items_;
  std::unique_ptr<SniTray> sni_;
  // What shows the icon. While no tray does, both kinds are watched for until one starts: the
  // watcher's name on the bus, and on X11 GTK's XEmbed icon, which docks in the first tray.
  enum class Shown { SettingUp, AsItem, InXembedTray, No };
  Shown shown_ = Shown::SettingUp;
  GObjectPtr<GtkStatusIcon> status_icon_;
  GObjectPtr<GtkWidget> gtk_menu_;
};

GtkTray::GtkTray(TrayConfig config) : config_(std::move(config)) {
  for (const auto& entry : config_.menu) {
    if (entry.kind != MenuEntry::Kind::Separator) {
      items_.push_back(std::make_shared<GtkTrayItem>(entry, &quiet_, &sni_));
    }
  }
}

GtkTray::~GtkTray() {
  for (const auto& item : items_) item->leave_tray();
  sni_.reset();
  drop_xembed_icon();
}

void GtkTray::start() {
  SniTrayConfig sni;
  sni.id = config_.id;
  sni.tooltip = config_.tooltip;
  sni.menu = config_.menu;
  sni.on_menu = [this](const std::string& id) { chosen(id); };
  sni.on_event = [this](const TrayEvent& event) { report(event); };
  sni.icon_images = icon_images;
  sni.on_first_answer = [this](const Status& status) { item_answered(status); };
  sni.on_shown_late = [this] { item_shown_late(); };
  sni.shown_elsewhere = [this] { return shown_ == Shown::InXembedTray; };
  sni_ = start_sni_tray(std::move(sni));
}

void GtkTray::item_answered(const Status& status) {
  if (!status) {
    fall_back(status.error().message);
    return;
  }
  shown_ = Shown::AsItem;
  ready({});
}

void GtkTray::item_shown_late() {
  // The XEmbed icon waiting for a system tray is not needed any more.
  drop_xembed_icon();
  shown_ = Shown::AsItem;
  shown_late("a StatusNotifierWatcher appeared on the session bus");
}

void GtkTray::fall_back(const std::string& why) {
  // The XEmbed tray is an X11 thing; a Wayland desktop's tray speaks StatusNotifierItem only.
  if (!x11::display_is_x11()) {
    shown_ = Shown::No;
    ready(make_error(why + " (no XEmbed tray on Wayland)"));
    return;
  }
  const bool tray_present = x11::xembed_tray_present();
  // GTK's XEmbed icon docks in a system tray now, or in the first one that starts later.
  show_as_xembed_icon();
  if (!tray_present) {
    shown_ = Shown::No;
    ready(make_error(why + " and no system tray on the display"));
  } else {
    shown_ = Shown::InXembedTray;
    ready({});
  }
}

void GtkTray::ready(const Status& status) {
  if (config_.on_status) config_.on_status(status);
}

void GtkTray::shown_late(const char* how) {
  log(LogLevel::Info, kLogTarget, std::string("tray icon shown: ") + how);
  ready({});
}

std::shared_ptr<GtkTrayItem> GtkTray::item_for(const MenuEntry& entry) const {
  for (const auto& item : items_) {
    if (item->id() == entry.id) return item;
  }
  return nullptr;
}

GtkWidget* GtkTray::build_gtk_menu() {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : config_.menu) {
    GtkWidget* widget = nullptr;
    if (entry.kind == MenuEntry::Kind::Separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      const auto item = item_for(entry);
      widget = entry.kind == MenuEntry::Kind::Check
                   ? gtk_check_menu_item_new_with_label(item->text().c_str())
                   : gtk_menu_item_new_with_label(item->text().c_str());
      g_object_set_data_full(G_OBJECT(widget), "id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer self) {
            auto* tray = static_cast<GtkTray*>(self);
            if (tray->quiet_) return;
            tray->chosen(static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "id")));
          }),
          this);
      item->show_in_gtk_menu(widget);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void GtkTray::show_as_xembed_icon() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* image = nullptr;
  for (GList* it = icons; it; it = it->next) {
    // The largest image: the tray scales it to its own size.
    if (!image || gdk_pixbuf_get_width(GDK_PIXBUF(it->data)) > gdk_pixbuf_get_width(image)) {
      image = GDK_PIXBUF(it->data);
    }
  }
  status_icon_ = adopt(image ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new());
  g_list_free(icons);
  gtk_status_icon_set_tooltip_text(status_icon_.get(), config_.tooltip.c_str());
  gtk_status_icon_set_title(status_icon_.get(), config_.tooltip.c_str());
  gtk_menu_ = adopt(g_object_ref_sink(build_gtk_menu()));

  g_signal_connect(
      status_icon_.get(), "button-press-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        const auto kind = event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::DoubleClick
                                                           : TrayEvent::Kind::Click;
        const auto button = event->button == 1   ? TrayEvent::Button::Left
                            : event->button == 3 ? TrayEvent::Button::Right
                                                 : TrayEvent::Button::Middle;
        static_cast<GtkTray*>(self)->report({kind, button, TrayEvent::ButtonState::Down});
        return FALSE;
      }),
      this);
  g_signal_connect(
      status_icon_.get(), "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        const auto button = event->button == 1   ? TrayEvent::Button::Left
                            : event->button == 3 ? TrayEvent::Button::Right
                                                 : TrayEvent::Button::Middle;
        static_cast<GtkTray*>(self)->report(
            {TrayEvent::Kind::Click, button, TrayEvent::ButtonState::Up});
        return FALSE;
      }),
      this);
  g_signal_connect(status_icon_.get(), "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     auto* tray = static_cast<GtkTray*>(self);
                     gtk_menu_popup_at_pointer(GTK_MENU(tray->gtk_menu_.get()), nullptr);
                   }),
                   this);
  g_signal_connect(status_icon_.get(), "notify::embedded",
                   G_CALLBACK(+[](GtkStatusIcon* icon, GParamSpec*, gpointer self) {
                     auto* tray = static_cast<GtkTray*>(self);
                     if (tray->shown_ != Shown::No || !gtk_status_icon_is_embedded(icon)) return;
                     tray->shown_ = Shown::InXembedTray;
                     tray->shown_late("a system tray appeared on the display");
                   }),
                   this);
  gtk_status_icon_set_visible(status_icon_.get(), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkTray::drop_xembed_icon() {
  for (const auto& item : items_) item->leave_gtk_menu();
  if (gtk_menu_) gtk_widget_destroy(gtk_menu_.get());
  gtk_menu_.reset();
  if (!status_icon_) return;
  g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
  // GtkStatusIcon is deprecated but it is GTK's XEmbed tray client.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(status_icon_.get(), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  status_icon_.reset();
}

}  // namespace

Result<std::shared_ptr<Tray>> create_gtk_tray(TrayConfig config) {
  auto tray = std::make_shared<GtkTray>(std::move(config));
  tray->start();
  return std::shared_ptr<Tray>(tray);
}

}  // namespace shell::gtk
