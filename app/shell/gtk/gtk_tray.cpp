#include "gtk_tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <atomic>
#include <string>
#include <vector>

#include "shell/api/log.h"
#include "shell/linux/dbus_call.h"
#include "shell/linux/gobject_ptr.h"
#include "shell/linux/main_thread.h"
#include "shell/os/process_list.h"
#include "x11_desktop.h"

namespace shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "shell::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr int kCallTimeoutMs = 5000;
// A watcher that keeps coming back is registered with at most once in this time.
constexpr gint64 kReregisterGapUs = 1'000'000;

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The application's window icons as the item's pixmaps: ARGB32 in network byte order.
GVariant* icon_pixmaps() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* it = icons; it; it = it->next) {
    auto* pixbuf = GDK_PIXBUF(it->data);
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) continue;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        argb.insert(argb.end(), {channels == 4 ? p[3] : guchar{255}, p[0], p[1], p[2]});
      }
    }
    g_variant_builder_add(
        &builder, "(ii@ay)", width, height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  g_list_free(icons);
  return g_variant_builder_end(&builder);
}

// ---- menu items ------------------------------------------------------------------------------

// Labels go to the desktop as they are: no mnemonics.
std::string without_mnemonics(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// One entry of the menu. It exists from the start, whichever kind of tray then shows it, and
// keeps its state so that the menu built once the desktop has answered shows the latest.
class GtkTrayItem final : public MenuItem {
 public:
  GtkTrayItem(const MenuEntry& entry, bool* quiet)
      : id_(entry.id), text_(entry.label), checked_(entry.checked), quiet_(quiet) {}

  std::string id() const override { return id_; }
  const std::string& text() const { return text_; }
  bool checked() const { return checked_; }

  Status set_checked(bool checked) override {
    return call_on_main([&]() -> Status {
      checked_ = checked;
      show_check();
      return {};
    });
  }

  Status set_text(const std::string& text) override {
    return call_on_main([&]() -> Status {
      text_ = text;
      if (dbus_) {
        dbusmenu_menuitem_property_set(dbus_.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                       without_mnemonics(text_).c_str());
      }
      if (widget_) gtk_menu_item_set_label(GTK_MENU_ITEM(widget_.get()), text_.c_str());
      return {};
    });
  }

  void show_in_dbus_menu(DbusmenuMenuitem* item) {
    dbus_ = retain(item);
    show_check();
  }
  void show_in_gtk_menu(GtkWidget* widget) {
    widget_ = retain(G_OBJECT(widget));
    show_check();
  }
  void leave_dbus_menu() { dbus_.reset(); }
  void leave_gtk_menu() { widget_.reset(); }

 private:
  void show_check() {
    if (dbus_ && dbusmenu_menuitem_property_get(dbus_.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE)) {
      dbusmenu_menuitem_property_set_int(dbus_.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         checked_ ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                  : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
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
  GObjectPtr<DbusmenuMenuitem> dbus_;
  GObjectPtr<GObject> widget_;
};

// ---- the tray ----------------------------------------------------------------------------------

// Nothing here waits for the bus: the desktop's watcher is asked, and answers, on the main loop,
// so a watcher that never answers costs a time-out, not a frozen window.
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
  static void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError**, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);

  void bus_arrived(GDBusConnection* bus, const GError* error);
  void watcher_looked_up(GVariant* reply);
  Status export_item();
  void withdraw_item();
  void register_with_watcher(std::function<void(const Status&)> done);
  void first_registration_done(const Status& registered);
  void register_again();
  void registration_answered(const Status& registered);
  void watch_for_watcher();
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
  void build_dbus_menu();
  GtkWidget* build_gtk_menu();

  TrayConfig config_;
  bool quiet_ = false;
  std::vector<std::shared_ptr<GtkTrayItem>> items_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  std::string bus_name_;
  guint name_request_ = 0;
  guint item_registration_ = 0;
  guint watcher_watch_ = 0;
  bool watcher_lost_ = false;
  bool registering_ = false;      // a registration call is out
  bool register_wanted_ = false;  // a watcher came back meanwhile
  gint64 last_registration_ = 0;  // monotonic µs
  GSourcePtr retry_;
  // What shows the icon. While no tray does, both kinds are watched for until one starts: the
  // watcher's name on the bus, and on X11 GTK's XEmbed icon, which docks in the first tray.
  enum class Shown { SettingUp, AsItem, InXembedTray, No };
  Shown shown_ = Shown::SettingUp;
  GObjectPtr<DbusmenuServer> menu_server_;
  GObjectPtr<DbusmenuMenuitem> menu_root_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  GObjectPtr<GtkWidget> gtk_menu_;
};

GtkTray::GtkTray(TrayConfig config)
    : config_(std::move(config)), cancellable_(adopt(g_cancellable_new())) {
  for (const auto& entry : config_.menu) {
    if (entry.kind != MenuEntry::Kind::Separator) {
      items_.push_back(std::make_shared<GtkTrayItem>(entry, &quiet_));
    }
  }
}

GtkTray::~GtkTray() {
  // Answers still on their way find nobody: their callbacks do not run once this is cancelled.
  g_cancellable_cancel(cancellable_.get());
  retry_.reset();
  if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
  withdraw_item();
  drop_xembed_icon();
}

void GtkTray::start() {
  get_session_bus(cancellable_.get(),
                  [this](GDBusConnection* bus, const GError* error) { bus_arrived(bus, error); });
}

void GtkTray::bus_arrived(GDBusConnection* bus, const GError* error) {
  if (!bus) {
    fall_back("no session bus (" + error_text(error) + ")");
    return;
  }
  bus_ = retain(bus);
  call_dbus(
      bus,
      {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner"},
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), kCallTimeoutMs, cancellable_.get(),
      [this](GVariantPtr reply, const GError* failure) {
        if (timed_out(failure)) {
          log(LogLevel::Warn, kLogTarget, "the session bus did not answer in 5 s");
        }
        watcher_looked_up(reply.get());
      });
}

void GtkTray::watcher_looked_up(GVariant* reply) {
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  if (!owned) {
    // Whichever watcher shows up from now on is a new one to register with.
    watcher_lost_ = true;
    fall_back("no StatusNotifierWatcher on the session bus");
    return;
  }
  if (auto exported = export_item(); !exported) {
    withdraw_item();
    fall_back("the StatusNotifierWatcher refused the item (" + exported.error().message + ")");
    return;
  }
  register_with_watcher([this](const Status& registered) { first_registration_done(registered); });
}

void GtkTray::first_registration_done(const Status& registered) {
  if (!registered) {
    withdraw_item();
    fall_back("the StatusNotifierWatcher refused the item (" + registered.error().message + ")");
    return;
  }
  shown_ = Shown::AsItem;
  watch_for_watcher();
  ready({});
}

// A desktop whose panel restarts gets a new watcher, which must hear of the item again; one whose
// panel starts after the app gets its first, which shows the icon at last.
void GtkTray::watch_for_watcher() {
  if (watcher_watch_ || !bus_) return;
  watcher_watch_ =
      g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

void GtkTray::on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  const std::string_view name(method);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  using E = TrayEvent;
  // A host calls Activate for the primary (left) click, SecondaryActivate for the middle one;
  // ContextMenu only when it shows no menu of its own, which ours always offers.
  if (name == "Activate") {
    tray->report({E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  } else if (name == "SecondaryActivate") {
    tray->report({E::Kind::Click, E::Button::Middle, E::ButtonState::Up});
  } else if (name == "ContextMenu") {
    tray->report({E::Kind::Click, E::Button::Right, E::ButtonState::Up});
  }
}

GVariant* GtkTray::on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* property, GError**, gpointer self) {
  const auto* tray = static_cast<GtkTray*>(self);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(tray->config_.id.c_str());
  if (name == "Title") return g_variant_new_string(tray->config_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return icon_pixmaps();
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", icon_pixmaps(), tray->config_.tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void GtkTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  // The first report is the watcher the item registered with (or was refused by); an icon in an
  // XEmbed tray stays there.
  if (!tray->watcher_lost_ || tray->shown_ == Shown::InXembedTray) return;
  tray->watcher_lost_ = false;
  tray->register_again();
}

void GtkTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<GtkTray*>(self)->watcher_lost_ = true;
}

// A watcher that comes and goes quickly gets one registration at a time, at most one a second,
// and the last comer is always registered with.
void GtkTray::register_again() {
  if (registering_ || retry_) {
    register_wanted_ = true;
    return;
  }
  const gint64 wait_us = last_registration_ + kReregisterGapUs - g_get_monotonic_time();
  if (wait_us > 0) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(wait_us / 1000 + 1));
    g_source_set_callback(
        timer,
        +[](gpointer self) -> gboolean {
          auto* tray = static_cast<GtkTray*>(self);
          tray->retry_.reset();
          tray->register_wanted_ = false;
          tray->register_again();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer, nullptr);
    retry_.reset(timer);
    return;
  }
  register_wanted_ = false;
  if (!item_registration_) {
    if (auto exported = export_item(); !exported) {
      withdraw_item();
      registration_answered(exported);
      return;
    }
  }
  register_with_watcher([this](const Status& registered) {
    registration_answered(registered);
    if (register_wanted_) register_again();
  });
}

void GtkTray::registration_answered(const Status& registered) {
  if (shown_ != Shown::No) {
    if (!registered) {
      log(LogLevel::Warn, kLogTarget,
          "tray icon not registered again: " + registered.error().message);
    }
    return;
  }
  if (!registered) {
    log(LogLevel::Warn, kLogTarget, "tray icon not registered: " + registered.error().message);
    return;
  }
  // The XEmbed icon waiting for a system tray is not needed any more.
  drop_xembed_icon();
  shown_ = Shown::AsItem;
  shown_late("a StatusNotifierWatcher appeared on the session bus");
}

void GtkTray::register_with_watcher(std::function<void(const Status&)> done) {
  registering_ = true;
  last_registration_ = g_get_monotonic_time();
  call_dbus(bus_.get(), {kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem"},
            g_variant_new("(s)", bus_name_.c_str()), nullptr, kCallTimeoutMs, cancellable_.get(),
            [this, done = std::move(done)](GVariantPtr reply, const GError* error) {
              registering_ = false;
              if (reply) {
                done({});
                return;
              }
              if (timed_out(error)) {
                log(LogLevel::Warn, kLogTarget, "the StatusNotifierWatcher did not answer in 5 s");
                done(make_error("the watcher did not answer"));
                return;
              }
              done(make_error(error_text(error)));
            });
}

Status GtkTray::export_item() {
  static std::atomic<int> count = 0;
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(current_process_id()) + "-" +
              std::to_string(++count);
  // The name request is sent before the registration below, and the bus handles one
  // connection's messages in order: the watcher finds the name owned.
  name_request_ =
      g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  GError* raw = nullptr;
  auto* node = g_dbus_node_info_new_for_xml(kItemXml, &raw);
  GErrorPtr error(raw);
  if (!node) return make_error(error ? error->message : "bad interface description");
  static const GDBusInterfaceVTable vtable{on_item_method, on_item_property, nullptr, {}};
  item_registration_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0],
                                                         &vtable, this, nullptr, &raw);
  g_dbus_node_info_unref(node);
  error.reset(raw);
  if (!item_registration_) return make_error(error ? error->message : "item not exported");
  build_dbus_menu();
  return {};
}

void GtkTray::withdraw_item() {
  for (const auto& item : items_) item->leave_dbus_menu();
  menu_server_.reset();
  menu_root_.reset();
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  item_registration_ = 0;
  if (name_request_) g_bus_unown_name(name_request_);
  name_request_ = 0;
}

void GtkTray::fall_back(const std::string& why) {
  watch_for_watcher();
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

void GtkTray::build_dbus_menu() {
  menu_root_ = adopt(dbusmenu_menuitem_new());
  for (const auto& entry : config_.menu) {
    auto* child = dbusmenu_menuitem_new();
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      const auto item = item_for(entry);
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL,
                                     without_mnemonics(item->text()).c_str());
      if (entry.kind == MenuEntry::Kind::Check) {
        dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
      }
      auto* id = g_strdup(entry.id.c_str());
      g_signal_connect_data(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                            G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                              auto* self =
                                  static_cast<GtkTray*>(g_object_get_data(G_OBJECT(data), "tray"));
                              const char* chosen_id =
                                  static_cast<const char*>(g_object_get_data(G_OBJECT(data), "id"));
                              if (self && chosen_id) self->chosen(chosen_id);
                            }),
                            child, nullptr, GConnectFlags(0));
      g_object_set_data(G_OBJECT(child), "tray", this);
      g_object_set_data_full(G_OBJECT(child), "id", id, g_free);
      item->show_in_dbus_menu(child);
    }
    dbusmenu_menuitem_child_append(menu_root_.get(), child);
    g_object_unref(child);
  }
  menu_server_ = adopt(dbusmenu_server_new(kMenuPath));
  dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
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
